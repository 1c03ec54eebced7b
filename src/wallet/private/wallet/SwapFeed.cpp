#include "wallet/SwapFeed.h"

#include "common/Log.h"
#include "database/KalvrenDatabase.h"
#include "swapprocessor/SwapProcessor.h"

#include <exception>
#include <type_traits>

namespace kalvren::wallet {

static_assert(std::is_same_v<SwapFeed::StoredSwaps, swapprocessor::SwapProcessor::StoredSwaps>);

SwapFeed::SwapFeed(const swapprocessor::SwapProcessor& processor, Background& background, QObject* parent)
    : QObject(parent), m_processor(processor), m_ownIdentity(processor.OwnIdentity()), m_background(background)
{
    connect(&processor, &swapprocessor::SwapProcessor::SwapUpdated, this, &SwapFeed::SwapUpdated, Qt::DirectConnection);
}

std::optional<std::shared_future<SwapFeed::StoredSwaps>> SwapFeed::ReadUnderWay() const
{
    return m_processor.FirstReadUnderWay();
}

std::optional<std::vector<peertopeer::Swap>> SwapFeed::ReadStored(const std::string& ownIdentity)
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
    return stored;
}

} // namespace kalvren::wallet
