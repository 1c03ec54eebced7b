#include "ethereum/RequestTransactionReceipt.h"

#include "ethereum/ReceiptReading.h"

namespace kalvren::web3 {

RequestTransactionReceipt::RequestTransactionReceipt(const std::string& transactionHash)
    : Web3Request(QStringLiteral("eth_getTransactionReceipt"), { QString::fromStdString(transactionHash) })
{
}

TransactionReceipt RequestTransactionReceipt::ReadResult(const nlohmann::json& result) const
{
    TransactionReceipt receipt;
    receipt.succeeded = ReadReceiptSucceeded(result);
    const nlohmann::json& to = result.at("to");
    receipt.to = to.is_null() ? std::string() : to.get<std::string>();
    const auto block = result.find("blockNumber");
    if (block != result.end() && block->is_string())
        receipt.blockNumber = block->get<std::string>();
    for (const nlohmann::json& entry : result.at("logs")) {
        ReceiptLog log;
        log.address = entry.at("address").get<std::string>();
        log.topics = entry.at("topics").get<std::vector<std::string>>();
        log.data = entry.at("data").get<std::string>();
        receipt.logs.push_back(std::move(log));
    }
    return receipt;
}

} // namespace kalvren::web3
