#pragma once

#include "common/ThreadPool.h"
#include "swaps/StoredSwapsRead.h"

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace kalvren::swapprocessor {

using peertopeer::StoredSwapsRead;

// Shares reads of the stored swaps among those who ask for them close together, so that the
// documents are not parsed once for each. A read is shared only while it holds every swap stored
// before the ask: until it has ended, and only as long as no swap was stored since it began (see
// core::database::KalvrenDatabase::SwapStores). Any other ask queues a read of its own. Any
// thread.
class StoredSwapReads {
public:
    // One read of the database on the calling thread; a throw reaches those who wait for the read.
    using Reader = std::function<StoredSwapsRead()>;

    // `pool` runs the reads and must outlive every read queued on it.
    explicit StoredSwapReads(thread_pool& pool) : m_pool(pool) { }

    // A read that holds every swap stored before this call: the latest one when it may be
    // shared, else `reader` queued on the pool now. Each reader must read the same swaps. A task queued on the pool after this call
    // may wait for it: the pool is first-in-first-out.
    std::shared_future<StoredSwapsRead> Read(Reader reader);
    // Whether Read would share a read queued before.
    bool Shareable() const;

private:
    struct Queued;

    bool ShareableLocked() const;

    thread_pool& m_pool;
    mutable std::mutex m_mutex;
    // The latest read queued; under m_mutex.
    std::shared_ptr<Queued> m_latest;
};

} // namespace kalvren::swapprocessor
