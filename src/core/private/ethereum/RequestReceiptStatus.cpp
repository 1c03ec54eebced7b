#include "ethereum/RequestReceiptStatus.h"

#include "ethereum/ReceiptReading.h"

namespace kalvren::web3 {

RequestReceiptStatus::RequestReceiptStatus(const std::string& transactionHash)
    : Web3Request(QStringLiteral("eth_getTransactionReceipt"), { QString::fromStdString(transactionHash) })
{
}

bool RequestReceiptStatus::ReadResult(const nlohmann::json& result) const { return ReadReceiptSucceeded(result); }

} // namespace kalvren::web3
