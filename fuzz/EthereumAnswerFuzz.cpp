// What the Ethereum node (JSON-RPC) and the block explorer answer: the body is read as JSON and
// handed to every kind of request as its answer. Each request settles with a value or an error
// and nothing raises an exception out of it.

#include "ethereum/EtherscanPingRequest.h"
#include "ethereum/HtlcTemplate.h"
#include "ethereum/RequestBalancePending.h"
#include "ethereum/RequestBlockNumberResult.h"
#include "ethereum/RequestBlockTimeStamp.h"
#include "ethereum/RequestBroadcastTransactionResult.h"
#include "ethereum/RequestCodeAt.h"
#include "ethereum/RequestContractAddressByHash.h"
#include "ethereum/RequestContractBalance.h"
#include "ethereum/RequestErc20HistoryResult.h"
#include "ethereum/RequestEthContractHistoryResult.h"
#include "ethereum/RequestEthHistoryResult.h"
#include "ethereum/RequestGasPriceResult.h"
#include "ethereum/RequestNonceResultLatest.h"
#include "ethereum/RequestNonceResultPending.h"
#include "ethereum/RequestReceiptStatus.h"
#include "ethereum/RequestTransactionByHash.h"
#include "ethereum/RequestTransactionReceipt.h"
#include "ethereum/RequestTxBlockNumberByHash.h"
#include "ethereum/Web3PingRequest.h"
#include "support/FuzzInput.h"

#include <chrono>
#include <cstdint>

namespace {

using namespace kalvren;
using fuzz::Answer;

const std::string kAddress = "0x" + std::string(40, '1');
const std::string kHash = "0x" + std::string(64, '2');

void AnswerNodeRequests(const nlohmann::json& answer)
{
    Answer<web3::PingRequest>(answer);
    Answer<web3::RequestBalancePending>(answer, kAddress);
    Answer<web3::RequestBlockNumberResult>(answer);
    Answer<web3::RequestBlockTimeStamp>(answer, uint128_t(7));
    Answer<web3::RequestBroadcastTransactionResult>(answer, std::string("0x00"));
    Answer<web3::RequestCodeAt>(answer, kAddress);
    Answer<web3::RequestContractAddressByHash>(answer, kHash);
    for (const web3::BlockTag tag : { web3::BlockTag::Latest, web3::BlockTag::Pending })
        Answer<web3::RequestContractBalance>(answer, kAddress, std::string("0x70a08231"), tag);
    Answer<web3::RequestGasPriceResult>(answer);
    Answer<web3::RequestNonceResultLatest>(answer, kAddress);
    Answer<web3::RequestNonceResultPending>(answer, kAddress);
    Answer<web3::RequestReceiptStatus>(answer, kHash);
    Answer<web3::RequestTransactionByHash>(answer, kHash);
    Answer<web3::RequestTxBlockNumberByHash>(answer, kHash);

    // The swaps read a receipt's logs to learn whether an HTLC paid out.
    web3::RequestTransactionReceipt receipt(kHash);
    receipt.ProcessResponse(answer);
    try {
        const web3::TransactionReceipt read = receipt.GetResult(std::chrono::milliseconds(0));
        (void)ethereum::LoggedHtlcPayout(read, read.to);
        (void)ethereum::LoggedHtlcRedeem(read, kAddress);
    } catch (const core::Error&) {
    }
}

void AnswerExplorerRequests(const nlohmann::json& answer)
{
    const QUrl explorer(QStringLiteral("https://explorer.test"));
    const std::string apiKey = "key";
    Answer<etherscan::PingRequest>(answer, explorer, apiKey);
    Answer<etherscan::RequestEthHistoryResult>(answer, explorer, apiKey, kAddress, uint128_t(0), uint128_t(9));
    Answer<etherscan::RequestEthContractHistoryResult>(answer, explorer, apiKey, kAddress, uint128_t(0), uint128_t(9));
    Answer<etherscan::RequestErc20HistoryResult>(answer, explorer, apiKey, kAddress, kAddress, uint128_t(0), uint128_t(9));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const nlohmann::json answer = fuzz::FuzzInput(data, size).Json();
    AnswerNodeRequests(answer);
    AnswerExplorerRequests(answer);
    return 0;
}
