#pragma once

#include "electrum/BtcBalance.h"
#include "electrum/ElectrumRequest.h"

#include <string>

// "blockchain.scripthash.get_balance": the balance of one script hash. An empty object or
// null settles it at once with error 4 "Empty or null result".
class RequestBalanceMessage final : public kalvren::electrum::ElectrumRequest<kalvren::electrum::btc_balance::BtcBalance> {
public:
    explicit RequestBalanceMessage(const std::string& scriptHash);

protected:
    std::optional<ResultType> ReadResult(const nlohmann::json& result) override;
};
