#pragma once

#include "ethereum/Web3Request.h"

#include <string>
#include <vector>

namespace kalvren::web3 {

// The word "redeemed", the one topic of the log an HTLC contract of ours leaves when it pays
// out to the redeemer; the log's data is the 32-byte secret it was called with.
inline constexpr char kHtlcRedeemedTopic[] = "0x72656465656d6564000000000000000000000000000000000000000000000000";

// One "redeemed" log as the node writes it.
struct HtlcRedeemLog {
    std::string transactionHash;
    // "0x" and the secret's 64 hex digits.
    std::string data;
};

// "eth_getLogs" of the contract at `address` with the "redeemed" topic, over the whole chain to
// the latest block: whoever sent the transaction, and whether it called the contract itself or
// through another contract. Oldest first; logs of blocks the node dropped are left out.
class RequestHtlcRedeemLogs final : public Web3Request<std::vector<HtlcRedeemLog>> {
public:
    explicit RequestHtlcRedeemLogs(const std::string& address);

protected:
    std::vector<HtlcRedeemLog> ReadResult(const nlohmann::json& result) const override;
};

} // namespace kalvren::web3
