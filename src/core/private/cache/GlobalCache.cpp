#include "cache/GlobalCache.h"

#include "common/ProcessStore.h"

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

GlobalCache::Store& GlobalCache::Live()
{
    return common::ProcessStore<Store>::Get("The value cache");
}

std::string GlobalCache::FixKey(std::string key)
{
    if (key.size() >= 2 && key.compare(key.size() - 2, 2, "::") == 0)
        key.resize(key.size() - 2);
    return key;
}

void GlobalCache::SetValueImpl(const QVariant& value, const std::string& key)
{
    Store& store = Live();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.values[key] = DeepCopy(value);
}

QVariant GlobalCache::GetValueImpl(const std::string& key)
{
    Store& store = Live();
    std::lock_guard<std::mutex> lock(store.mutex);
    const auto found = store.values.find(key);
    return found == store.values.end() ? QVariant() : DeepCopy(found->second);
}

bool GlobalCache::ContainsImpl(const std::string& key)
{
    Store& store = Live();
    std::lock_guard<std::mutex> lock(store.mutex);
    return store.values.count(key) > 0;
}

} // namespace kalvren::core::cache
