#pragma once

#include "electrum/BtcTransactionHistoryElement.h"
#include "electrum/ElectrumRequest.h"

#include <string>
#include <vector>

// "blockchain.scripthash.get_history": the transactions of one script hash, in the server's
// order. Array elements that are not objects become records with defaults.
class RequestHistoryMessage final
    : public kalvren::electrum::ElectrumRequest<
          std::vector<kalvren::electrum::btc_transaction_history::BtcTransactionHistoryElement>> {
public:
    explicit RequestHistoryMessage(const std::string& scriptHash);

protected:
    std::optional<ResultType> ReadResult(const nlohmann::json& result) override;
};
