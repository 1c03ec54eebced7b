#pragma once

#include "swapprocessor/ChainWorker.h"
#include "swapprocessor/EthTxTracking.h"

#include "config/BlockchainSettings.h"
#include "ethereum/RequestHtlcRedeemLogs.h"
#include "swaps/BlockchainState.h"
#include "swaps/Swap.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

// What the Ether-like steps share between their modules.
namespace kalvren::swapprocessor::etherlike {

// "Taker" or "Maker": this party, or with `peer` the other one.
QString RoleWord(const peertopeer::Swap& swap, bool peer = false);

// The side's contract location; throws std::runtime_error when the side has no Ethereum location.
peertopeer::BlockchainState::EthLikeHtlcLocation& EthLocation(peertopeer::BlockchainState& state);

// Appends an entry made now.
void Log(peertopeer::Swap& swap, peertopeer::SwapLog::State state, const QString& text,
    const peertopeer::SwapLog::MetaData& metaData = {});

// Texts compared as the chain writes them in either case.
bool SameText(const std::string& left, const std::string& right);

// A transaction that showed the secret of our HTLC, and the secret, in the node's letters.
struct SecretShown {
    std::string hash;
    std::string secret;
};

// The newest of the HTLC contract's "redeemed" logs (as eth_getLogs lists them, oldest first)
// whose secret hashes to `secretHash` (any letter case). Nothing when none does.
std::optional<SecretShown> SecretInRedeemLogs(
    const std::vector<web3::HtlcRedeemLog>& logs, const std::string& secretHash);

// Whether the bookkeeping may give a transaction of this party up: not while the node still
// holds it and it may yet confirm. `tracking` must outlive the check.
peertopeer::Swap::TransactionKnownCheck StillKnown(const EthTxTracking& tracking);

// Whether the node knows a redeem of this party noted for the side, a given-up one included.
bool OwnRedeemKnown(const EthTxTracking& tracking, const peertopeer::Swap& swap, const std::string& side);

// Whether the side's funding transaction `fundTx` is mined with at least the funding's minimum
// of confirmations for the side's currency.
bool FundingDeepEnough(const EthTxTracking& tracking, const config::BlockchainSettings& settings,
    const peertopeer::Swap& swap, SwapSide side, const std::string& fundTx);

} // namespace kalvren::swapprocessor::etherlike
