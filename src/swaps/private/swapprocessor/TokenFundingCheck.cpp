#include "swapprocessor/TokenFundingCheck.h"

#include "accounts/ERC20Account.h"
#include "ethereum/EthereumObserver.h"
#include "ethereum/RequestContractAddressByHash.h"
#include "ethereum/RequestTransactionByHash.h"
#include "network/Error.h"
#include "utils/Utils.h"

#include <optional>
#include <variant>

namespace kalvren::swapprocessor {

namespace {

bool SameText(const std::string& left, const std::string& right)
{
    return utils::StdStringToLower(left) == utils::StdStringToLower(right);
}

// The contract a deploy created; nothing when it reverted or created none.
std::optional<std::string> CreatedContract(ethereum::EthereumObserver& observer, const std::string& deployHash)
{
    try {
        return observer.SendRequest<std::string, web3::RequestContractAddressByHash>(deployHash);
    } catch (const core::Error& error) {
        if (error.code == 4 && (error.message == "Transaction failed" || error.message == "No contract created"))
            return std::nullopt;
        throw;
    }
}

} // namespace

bool PeerTokenFundingHolds(ERC20Account& account, ethereum::EthereumObserver& observer,
    const peertopeer::BlockchainState& state, const std::string& expectedCode, const std::string& amount)
{
    const auto& location = std::get<peertopeer::BlockchainState::EthLikeHtlcLocation>(state.htlc_location);
    if (!location.deploy_txid || !SameText(*location.deploy_txid, state.deploy_tx)
        || !SameText(location.fund_txid, state.fund_tx))
        return false;

    const auto deploy
        = observer.SendRequest<web3::EthGetTransactionByHash, web3::RequestTransactionByHash>(state.deploy_tx);
    if (!SameText(deploy.hash, state.deploy_tx) || !SameText(deploy.input, "0x" + expectedCode))
        return false;
    const std::optional<std::string> contract = CreatedContract(observer, state.deploy_tx);
    if (!contract || !SameText(*contract, location.htlc_address))
        return false;

    return account.VerifyFundTransaction(state.fund_tx, location.htlc_address, amount).get();
}

} // namespace kalvren::swapprocessor
