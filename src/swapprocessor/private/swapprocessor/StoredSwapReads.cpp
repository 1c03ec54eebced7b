#include "swapprocessor/StoredSwapReads.h"

#include "database/KalvrenDatabase.h"

#include <atomic>
#include <exception>
#include <limits>

namespace kalvren::swapprocessor {

struct StoredSwapReads::Queued {
    static constexpr std::uint64_t kNotBegun = std::numeric_limits<std::uint64_t>::max();

    std::promise<StoredSwapsRead> done;
    std::shared_future<StoredSwapsRead> result = done.get_future().share();
    // The count of swap stores when the read began, taken before it reads anything.
    std::atomic<std::uint64_t> storesAtBegin { kNotBegun };
    std::atomic<bool> ended { false };
};

std::shared_future<StoredSwapsRead> StoredSwapReads::Read(Reader reader)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (ShareableLocked())
        return m_latest->result;
    auto read = std::make_shared<Queued>();
    m_latest = read;
    // The task holds the read, not its owner, until it has run.
    m_pool.submit([read, reader = std::move(reader)] {
        read->storesAtBegin = core::database::KalvrenDatabase::SwapStores();
        // Ended before anyone has the result: whoever saw it and asks again reads anew.
        try {
            const StoredSwapsRead found = reader();
            read->ended = true;
            read->done.set_value(found);
        } catch (...) {
            read->ended = true;
            read->done.set_exception(std::current_exception());
        }
    });
    return read->result;
}

bool StoredSwapReads::Shareable() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ShareableLocked();
}

bool StoredSwapReads::ShareableLocked() const
{
    if (!m_latest || m_latest->ended)
        return false;
    const std::uint64_t began = m_latest->storesAtBegin;
    return began == Queued::kNotBegun || began == core::database::KalvrenDatabase::SwapStores();
}

} // namespace kalvren::swapprocessor
