#include "wallet/SwapFeed.h"

#include "wallet/SwapRows.h"

#include "swapprocessor/SwapProcessor.h"

#include <QMetaType>

namespace kalvren::wallet {

SwapFeed::SwapFeed(const swapprocessor::SwapProcessor& processor, Background& background, QObject* parent)
    : QObject(parent), m_processor(processor), m_background(background)
{
    qRegisterMetaType<SwapRow>("kalvren::wallet::SwapRow");
    connect(&processor, &swapprocessor::SwapProcessor::SwapUpdated, this, &SwapFeed::OnSwapStored, Qt::DirectConnection);
}

bool SwapFeed::ReadUnderWay() const
{
    return m_processor.ReadUnderWay();
}

std::shared_future<SwapFeed::StoredRows> SwapFeed::Read() const
{
    // Deferred: the rows are made by the list's load, off the GUI thread.
    return std::async(std::launch::deferred, [read = m_processor.ReadStoredSwaps()]() -> StoredRows {
        const std::shared_ptr<const std::vector<peertopeer::Swap>> swaps = read.get().swaps;
        if (!swaps)
            return nullptr;
        auto rows = std::make_shared<std::vector<SwapRow>>();
        rows->reserve(swaps->size());
        for (const peertopeer::Swap& swap : *swaps)
            rows->push_back(RowOf(swap));
        return rows;
    }).share();
}

void SwapFeed::OnSwapStored(const peertopeer::Swap& swap)
{
    emit SwapUpdated(RowOf(swap));
}

} // namespace kalvren::wallet
