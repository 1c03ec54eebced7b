#include "wallet/SwapFeed.h"

#include "common/Log.h"
#include "swapprocessor/SwapProcessor.h"
#include "wallet/Background.h"

#include <atomic>
#include <exception>
#include <type_traits>

namespace kalvren::wallet {

static_assert(std::is_same_v<SwapFeed::StoredSwaps, swapprocessor::SwapProcessor::StoredSwaps>);

SwapFeed::SwapFeed(const swapprocessor::SwapProcessor& processor, Background& background, QObject* parent)
    : QObject(parent), m_processor(processor), m_ownIdentity(processor.OwnIdentity()), m_background(background)
{
    connect(&processor, &swapprocessor::SwapProcessor::SwapUpdated, this, &SwapFeed::SwapUpdated, Qt::DirectConnection);
}

struct SwapFeed::QueuedRead {
    std::promise<StoredSwaps> done;
    std::shared_future<StoredSwaps> swaps = done.get_future().share();
    std::atomic<bool> begun { false };
};

bool SwapFeed::ReadUnderWay() const
{
    return m_processor.FirstReadUnderWay().has_value();
}

std::shared_future<SwapFeed::StoredSwaps> SwapFeed::Read() const
{
    if (const auto underWay = m_processor.FirstReadUnderWay())
        return *underWay;
    if (const std::shared_ptr<QueuedRead> queued = m_queued.lock(); queued && !queued->begun)
        return queued->swaps;
    auto read = std::make_shared<QueuedRead>();
    m_queued = read;
    // The task holds the read until it has run.
    m_background.Run([read, ownIdentity = m_ownIdentity] {
        read->begun = true;
        try {
            bool whole = false;
            read->done.set_value(swapprocessor::SwapProcessor::ReadStoredSwaps(ownIdentity, whole));
            if (!whole) {
                KLOG(kalvren::log::Database, kalvren::log::error) << "Reading the swaps for the swap list failed";
            }
        } catch (...) {
            read->done.set_exception(std::current_exception());
        }
    });
    return read->swaps;
}

} // namespace kalvren::wallet
