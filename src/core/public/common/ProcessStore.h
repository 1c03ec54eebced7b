#pragma once

#include <atomic>

namespace kalvren {
class ProcessStores;
}

namespace kalvren::common {

// Writes to standard error that `store` was used while no kalvren::ProcessStores lives, and
// aborts: a program that reaches a store before making its owner, or after destroying it, is
// wrong, and carrying on with a store of nobody's would leak one run's state into the next.
[[noreturn]] void FailWithoutProcessStores(const char* store);

// The one `Store` of the process: the instance the live kalvren::ProcessStores made. Only that
// owner installs and removes it, on the main thread while no other thread uses the store; Get
// may be called from any thread while the owner lives. `name` says in the failure which store
// was used without an owner.
template <typename Store> class ProcessStore {
public:
    static Store& Get(const char* name)
    {
        Store* const store = s_live.load(std::memory_order_acquire);
        if (store == nullptr)
            FailWithoutProcessStores(name);
        return *store;
    }

private:
    friend class kalvren::ProcessStores;

    static void Install(Store* store) { s_live.store(store, std::memory_order_release); }

    static inline std::atomic<Store*> s_live { nullptr };
};

} // namespace kalvren::common
