#pragma once

#include <QVariant>

#include <mutex>
#include <string>
#include <unordered_map>

namespace kalvren::core::cache {

// One process-wide table from keys such as "Account::BTC::Balance" to values, through which
// account tasks share their latest results with the accounts and the wallet's sends (the
// screens ask the wallet, never the table). Values go in and come out as
// deep copies, so no two threads share data through it. The table is the live
// kalvren::ProcessStores's: it starts empty with each owner and goes with it.
class GlobalCache {
public:
    template <typename... Parts> static void SetValue(const QVariant& value, const Parts*... parts)
    {
        SetValueImpl(value, FixKey(MakeKey(parts...)));
    }

    // An invalid variant when nothing was stored under the key.
    template <typename... Parts> static QVariant GetValue(const Parts*... parts)
    {
        return GetValueImpl(FixKey(MakeKey(parts...)));
    }

    // Every part followed by "::".
    template <typename... Parts> static std::string MakeKey(const Parts*... parts)
    {
        std::string key;
        ((key += parts, key += "::"), ...);
        return key;
    }

    // The key without one trailing "::".
    static std::string FixKey(std::string key);

    static void SetValueImpl(const QVariant& value, const std::string& key);
    static QVariant GetValueImpl(const std::string& key);
    static bool ContainsImpl(const std::string& key);

    // One run's values, made and kept by kalvren::ProcessStores.
    struct Store {
        std::mutex mutex;
        std::unordered_map<std::string, QVariant> values;
    };

private:
    static Store& Live();
};

} // namespace kalvren::core::cache
