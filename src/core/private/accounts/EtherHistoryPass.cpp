#include "accounts/EtherHistoryPass.h"

#include "common/Log.h"
#include "database/KalvrenDatabase.h"
#include "ethereum/EthHistoryElementVariant.h"
#include "ethereum/EthereumObserver.h"
#include "ethereum/RequestBlockNumberResult.h"
#include "ethereum/RequestEthContractHistoryResult.h"
#include "ethereum/RequestEthHistoryResult.h"

#include <stdexcept>

namespace kalvren {
namespace {

using etherscan::eth_history::EthHistoryElement;
using etherscan::eth_internal_history::EthInternalHistoryElement;

constexpr unsigned kOverlapBlocks = 30;

bool IsConnected(const ethereum::EthereumObserver& observer)
{
    return observer.GetConnectionState() == core::api::INetworkService::ConnectionState::Connected;
}

// A failed internal transfer moved no Ether and cost nobody gas of its own.
void AddMovedInternal(const std::vector<EthInternalHistoryElement>& elements, core::HistoryDataExtractor& extractor)
{
    for (const EthInternalHistoryElement& element : elements) {
        if (element.isError != "1")
            extractor.addTransaction(element);
    }
}

} // namespace

uint128_t StoredHistoryStart(const std::vector<std::string>& kinds)
{
    std::optional<std::string> highest;
    if (!core::database::KalvrenDatabase().GetMaxBlockHeightEthLikeTransactionVerbose(highest, kinds) || !highest)
        return 0;
    const uint128_t height(*highest);
    // Below the overlap the pass starts at block 0, so the newest stored transactions are
    // always asked for again and their confirmations brought up to date.
    return height >= kOverlapBlocks ? height - kOverlapBlocks : 0;
}

EtherHistoryPass::EtherHistoryPass(ethereum::EthereumObserver& observer)
    : m_observer(observer)
{
}

void EtherHistoryPass::GetMinMaxBlockHeight(uint128_t& min, uint128_t& max, const std::string& coin) const
{
    if (!IsConnected(m_observer))
        throw std::runtime_error("History update failed: EthereumAccount");
    max = m_observer.SendRequest<uint128_t, web3::RequestBlockNumberResult>();
    bool withoutFees = false;
    core::database::KalvrenDatabase().HasSentHistoryWithoutFee(coin, withoutFees);
    min = withoutFees ? 0 : StoredHistoryStart({ etherscan::kEthHistoryKind, etherscan::kEthInternalHistoryKind });
}

void EtherHistoryPass::UpdateHistoryEth(
    const uint128_t& min, const uint128_t& max, core::HistoryDataExtractor& extractor, const std::string& address) const
{
    if (!IsConnected(m_observer))
        throw std::runtime_error("ethereum observer is not connected");
    const auto normal
        = m_observer.SendRequest<std::vector<EthHistoryElement>, etherscan::RequestEthHistoryResult>(address, min, max);
    const auto internal
        = m_observer.SendRequest<std::vector<EthInternalHistoryElement>, etherscan::RequestEthContractHistoryResult>(
            address, min, max);

    // A failed transaction of the own address still paid its gas: the extractor decides.
    for (const EthHistoryElement& element : normal)
        extractor.addTransaction(element);
    AddMovedInternal(internal, extractor);

    const core::database::KalvrenDatabase database;
    if (!database.AddUpdateTransactionHistory(extractor.getHistoryData())) {
        KLOG(log::Database, log::error) << "Failed to add or update ETH transaction history";
        return;
    }
    // All rows or none: some of them alone could move the next start past the others.
    std::vector<etherscan::EthHistoryElementVariant> rows(internal.begin(), internal.end());
    rows.insert(rows.end(), normal.begin(), normal.end());
    if (!database.AddUpdateAllEthLikeTransactionVerbose(rows)) {
        KLOG(log::Database, log::error) << "Failed to add or update verbose ETH transaction history";
    }
}

} // namespace kalvren
