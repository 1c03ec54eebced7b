#include "wallet/SwapFeed.h"

#include "swapprocessor/SwapProcessor.h"

namespace kalvren::wallet {

SwapFeed::SwapFeed(const swapprocessor::SwapProcessor& processor, Background& background, QObject* parent)
    : QObject(parent), m_processor(processor), m_ownIdentity(processor.OwnIdentity()), m_background(background)
{
    connect(&processor, &swapprocessor::SwapProcessor::SwapUpdated, this, &SwapFeed::SwapUpdated, Qt::DirectConnection);
}

bool SwapFeed::ReadUnderWay() const
{
    return m_processor.ReadUnderWay();
}

std::shared_future<peertopeer::StoredSwapsRead> SwapFeed::Read() const
{
    return m_processor.ReadStoredSwaps();
}

} // namespace kalvren::wallet
