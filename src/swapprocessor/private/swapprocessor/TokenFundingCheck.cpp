/*
 * Follows the peer's token HTLC from its deploy transaction to the contract that created, then to
 * the transfer that funds it. A mismatch gives nothing, while a failed request throws, so the two
 * stay distinguishable.
 */
#include "swapprocessor/TokenFundingCheck.h"

#include "swapprocessor/EtherLikeParts.h"

#include "accounts/ERC20Account.h"
#include "ethereum/EthereumObserver.h"
#include "ethereum/RequestContractAddressByHash.h"
#include "ethereum/RequestTransactionByHash.h"
#include "network/Error.h"

#include <optional>

namespace kalvren::swapprocessor {

namespace {

// The contract a deploy created; nothing when it reverted or created none.
std::optional<std::string> CreatedContract(ethereum::EthereumObserver& observer, const std::string& deployHash)
{
    try {
        return observer.SendRequest<std::string, web3::RequestContractAddressByHash>(deployHash);
    } catch (const core::Error& error) {
        // Only this kind is an answer about the deploy; other errors go on to the caller, so an
        // unanswered request is not taken for a missing contract.
        if (error.kind == core::Error::Kind::NoContract)
            return std::nullopt;
        throw;
    }
}

} // namespace

std::optional<std::string> PeerTokenHtlc(ERC20Account& account, const peertopeer::BlockchainState& state,
    const std::string& expectedCode, const std::string& amount)
{
    ethereum::EthereumObserver& observer = *account.Observer();
    const auto deploy
        = observer.SendRequest<web3::EthGetTransactionByHash, web3::RequestTransactionByHash>(state.deploy.tx);
    // The input must match in full: with expectedCode "6080", "0x6080" passes and "0x608001"
    // fails.
    if (!etherlike::SameText(deploy.hash, state.deploy.tx) || !etherlike::SameText(deploy.input, "0x" + expectedCode))
        return std::nullopt;
    const std::optional<std::string> contract = CreatedContract(observer, state.deploy.tx);
    // The transfer is checked against the address derived from the deploy, not a location held in
    // `state`.
    if (!contract || !account.VerifyFundTransaction(state.fund.tx, *contract, amount).get())
        return std::nullopt;
    return contract;
}

} // namespace kalvren::swapprocessor
