#include "cache/GlobalCache.h"

namespace kalvren::core::cache {
namespace {

// A variant that shares no data with its source.
QVariant DeepCopy(const QVariant& value)
{
    QVariant copy(value);
    copy.detach();
    return copy;
}

} // namespace

std::mutex GlobalCache::s_mutex;
std::unordered_map<std::string, QVariant> GlobalCache::s_values;

std::string GlobalCache::FixKey(std::string key)
{
    if (key.size() >= 2 && key.compare(key.size() - 2, 2, "::") == 0)
        key.resize(key.size() - 2);
    return key;
}

void GlobalCache::SetValueImpl(const QVariant& value, const std::string& key)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_values[key] = DeepCopy(value);
}

QVariant GlobalCache::GetValueImpl(const std::string& key)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    const auto found = s_values.find(key);
    return found == s_values.end() ? QVariant() : DeepCopy(found->second);
}

bool GlobalCache::ContainsImpl(const std::string& key)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_values.count(key) > 0;
}

} // namespace kalvren::core::cache
