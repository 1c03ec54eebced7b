#include "wallet/SwapFeed.h"

#include "common/Log.h"
#include "database/KalvrenDatabase.h"
#include "swapprocessor/SwapProcessor.h"
#include "wallet/Background.h"

#include <atomic>
#include <exception>
#include <optional>
#include <type_traits>

namespace kalvren::wallet {

static_assert(std::is_same_v<SwapFeed::StoredSwaps, swapprocessor::SwapProcessor::StoredSwaps>);

SwapFeed::SwapFeed(const swapprocessor::SwapProcessor& processor, Background& background, QObject* parent)
    : QObject(parent), m_processor(processor), m_ownIdentity(processor.OwnIdentity()), m_background(background)
{
    connect(&processor, &swapprocessor::SwapProcessor::SwapUpdated, this, &SwapFeed::SwapUpdated, Qt::DirectConnection);
}

namespace {

// This installation's stored swaps: those read before a failure, or null when none could be read.
SwapFeed::StoredSwaps ReadStored(const std::string& ownIdentity)
{
    std::optional<std::vector<peertopeer::Swap>> stored;
    bool read = false;
    try {
        read = core::database::KalvrenDatabase().GetAllSwaps(stored, ownIdentity);
    } catch (const std::exception& exception) {
        KLOG(kalvren::log::Database, kalvren::log::error) << "Reading the swaps for the swap list threw: " << exception.what();
    } catch (...) {
        KLOG(kalvren::log::Database, kalvren::log::error) << "Reading the swaps for the swap list threw";
    }
    if (!read) {
        KLOG(kalvren::log::Database, kalvren::log::error) << "Reading the swaps for the swap list failed";
    }
    return stored ? std::make_shared<const std::vector<peertopeer::Swap>>(std::move(*stored)) : nullptr;
}

} // namespace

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
            read->done.set_value(ReadStored(ownIdentity));
        } catch (...) {
            read->done.set_exception(std::current_exception());
        }
    });
    return read->swaps;
}

} // namespace kalvren::wallet
