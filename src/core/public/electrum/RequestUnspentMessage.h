#pragma once

#include "electrum/BtcUtxoElement.h"
#include "electrum/ElectrumRequest.h"

#include <string>
#include <vector>

// "blockchain.scripthash.listunspent": the unspent outputs of one script hash, in the server's
// order. Array elements that are not objects become records with defaults.
class RequestUnspentMessage final
    : public kalvren::electrum::ElectrumRequest<std::vector<kalvren::electrum::btc_utxo::BtcUtxoElement>> {
public:
    explicit RequestUnspentMessage(const std::string& scriptHash);

protected:
    std::optional<ResultType> ReadResult(const nlohmann::json& result) override;
};
