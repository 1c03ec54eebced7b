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

// "blockchain.scripthash.get_mempool": the transactions of one script hash waiting in the
// server's mempool, read as the history's entries are. Servers answer it whatever the length of
// the script's confirmed history, which they may refuse to list.
class RequestMempoolMessage final
    : public kalvren::electrum::ElectrumRequest<
          std::vector<kalvren::electrum::btc_transaction_history::BtcTransactionHistoryElement>> {
public:
    explicit RequestMempoolMessage(const std::string& scriptHash);

protected:
    std::optional<ResultType> ReadResult(const nlohmann::json& result) override;
};
