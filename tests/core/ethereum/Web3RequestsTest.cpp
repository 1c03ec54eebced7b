#include "ethereum/EtherscanPingRequest.h"
#include "ethereum/RequestBalancePending.h"
#include "ethereum/RequestBlockNumberResult.h"
#include "ethereum/RequestBroadcastTransactionResult.h"
#include "ethereum/RequestContractAddressByHash.h"
#include "ethereum/RequestContractBalance.h"
#include "ethereum/RequestGasPriceResult.h"
#include "ethereum/RequestNonceResultLatest.h"
#include "ethereum/RequestNonceResultPending.h"
#include "ethereum/RequestReceiptStatus.h"
#include "ethereum/RequestTransactionByHash.h"
#include "ethereum/RequestTxBlockNumberByHash.h"
#include "ethereum/Web3PingRequest.h"
#include "ethereum/Web3RequestText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// The node's request texts and the reading of its answers, without a node: each record is
// handed an answer as the observer would hand it, and its outcome read back.
namespace web3_requests_test {

using kalvren::core::Error;
using nlohmann::json;
namespace web3 = kalvren::web3;

const std::string kHash = "0x9a1b885a62abcb36ac130c23177f9dbb79675e3a67a88a65c217f51c925e1941";
const std::string kAddress = "0x90f8bf6a479f320ead074411a4b0e7944ea8c9c1";

std::string Text(const std::string& value) { return "value " + value; }
std::string Text(bool value) { return value ? "value true" : "value false"; }
template <typename Number> std::string Text(const Number& value) { return "value " + value.str(); }
std::string Text(const web3::EthGetTransactionByHash& tx)
{
    return "tx hash=" + tx.hash + " blockNumber=" + tx.blockNumber + " to=" + tx.to + " input=" + tx.input
        + " nonce=" + tx.nonce;
}

// What a caller of the record sees once `body` (an answer text) has been handed to it: the
// value, or the error thrown from its wait.
template <typename Request, typename... Args> std::string OutcomeOf(const std::string& body, Args... args)
{
    const auto request = std::make_shared<Request>(args...);
    request->ProcessResponse(json::parse(body, nullptr, false));
    try {
        // On this thread the wait cannot block: an unsettled record fails with "timeout".
        return Text(request->GetResult(std::chrono::milliseconds(0)));
    } catch (const Error& error) {
        return "error " + std::to_string(error.code) + " " + error.message;
    }
}

TEST(Web3RequestText, IsTheIndentedJsonRpcTextWithABracedIdAndAFinalLineBreak)
{
    EXPECT_EQ(web3::CreateJsonRpcRequest(QStringLiteral("eth_getBalance"),
                  { QStringLiteral("0x0000000000000000000000000000000000000000"), QStringLiteral("pending") }, QUuid()),
        QStringLiteral("{\"jsonrpc\": \"2.0\", \"method\": \"eth_getBalance\", \"params\": [\n"
                       "    \"0x0000000000000000000000000000000000000000\",\n"
                       "    \"pending\"\n"
                       "]\n"
                       ", \"id\": \"{00000000-0000-0000-0000-000000000000}\"}\n"));
    EXPECT_EQ(web3::CreateJsonRpcRequest(QStringLiteral("eth_blockNumber"), {}, QUuid()),
        QStringLiteral("{\"jsonrpc\": \"2.0\", \"method\": \"eth_blockNumber\", \"params\": [\n]\n"
                       ", \"id\": \"{00000000-0000-0000-0000-000000000000}\"}\n"));
}

TEST(Web3RequestText, KeepsParametersInsideTheirStrings)
{
    const QString text
        = web3::CreateJsonRpcRequest(QStringLiteral("eth_getBalance"), { QStringLiteral("%3\"}, \"x\": \"\n") },
            QUuid::fromString(QStringLiteral("{8d9f1a52-1111-4c2b-9c3e-123456789abc}")));
    const json parsed = json::parse(text.toStdString());
    EXPECT_EQ(parsed["params"], json::array({ "%3\"}, \"x\": \"\n" }));
    EXPECT_EQ(parsed["id"], "{8d9f1a52-1111-4c2b-9c3e-123456789abc}");
}

struct RequestShape {
    std::string name;
    std::function<QString(QUuid&)> make;
    std::string method;
    json params;
};

template <typename Request, typename... Args> std::function<QString(QUuid&)> Maker(Args... args)
{
    return [args...](QUuid& id) {
        const Request request(args...);
        id = request.GetId();
        return request.GetRequestText();
    };
}

TEST(Web3Requests, EachRecordAsksItsMethodWithItsParametersUnderItsOwnId)
{
    const std::vector<RequestShape> shapes = {
        { "gas price", Maker<web3::RequestGasPriceResult>(), "eth_gasPrice", json::array() },
        { "token balance", Maker<web3::RequestContractBalance>(kAddress, std::string("0x70a08231"), web3::BlockTag::Pending), "eth_call",
            json::array({ { { "data", "0x70a08231" }, { "to", kAddress } }, "pending" }) },
        { "mined token balance", Maker<web3::RequestContractBalance>(kAddress, std::string("0x70a08231"), web3::BlockTag::Latest),
            "eth_call", json::array({ { { "data", "0x70a08231" }, { "to", kAddress } }, "latest" }) },
        { "balance", Maker<web3::RequestBalancePending>(kAddress), "eth_getBalance",
            json::array({ kAddress, "pending" }) },
        { "pending nonce", Maker<web3::RequestNonceResultPending>(kAddress), "eth_getTransactionCount",
            json::array({ kAddress, "pending" }) },
        { "latest nonce", Maker<web3::RequestNonceResultLatest>(kAddress), "eth_getTransactionCount",
            json::array({ kAddress, "latest" }) },
        { "broadcast", Maker<web3::RequestBroadcastTransactionResult>(std::string("0xf86b")), "eth_sendRawTransaction",
            json::array({ "0xf86b" }) },
        { "ping", Maker<web3::PingRequest>(), "web3_clientVersion", json::array() },
        { "contract address", Maker<web3::RequestContractAddressByHash>(kHash), "eth_getTransactionReceipt",
            json::array({ kHash }) },
        { "receipt status", Maker<web3::RequestReceiptStatus>(kHash), "eth_getTransactionReceipt",
            json::array({ kHash }) },
        { "transaction", Maker<web3::RequestTransactionByHash>(kHash), "eth_getTransactionByHash",
            json::array({ kHash }) },
        { "block of transaction", Maker<web3::RequestTxBlockNumberByHash>(kHash), "eth_getTransactionByHash",
            json::array({ kHash }) },
        { "block number", Maker<web3::RequestBlockNumberResult>(), "eth_blockNumber", json::array() },
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        QUuid id;
        const std::string text = shape.make(id).toStdString();
        ASSERT_FALSE(id.isNull());
        ASSERT_EQ(text.back(), '\n');
        const json parsed = json::parse(text);
        EXPECT_EQ(parsed["jsonrpc"], "2.0");
        EXPECT_EQ(parsed["method"], shape.method);
        EXPECT_EQ(parsed["params"], shape.params);
        EXPECT_EQ(parsed["id"], id.toString().toStdString());
    }
}

struct AnswerCase {
    std::string name;
    std::function<std::string(const std::string&)> outcomeOf;
    std::string body;
    std::string expected;
};

TEST(Web3Requests, AnswersBecomeValuesOrErrorsAtOnce)
{
    const auto gasPrice = [](const std::string& body) { return OutcomeOf<web3::RequestGasPriceResult>(body); };
    const auto balance = [](const std::string& body) { return OutcomeOf<web3::RequestBalancePending>(body, kAddress); };
    const auto tokenBalance = [](const std::string& body) {
        return OutcomeOf<web3::RequestContractBalance>(body, kAddress, std::string("0x70a08231"), web3::BlockTag::Pending);
    };
    const auto nonce
        = [](const std::string& body) { return OutcomeOf<web3::RequestNonceResultPending>(body, kAddress); };
    const auto blockNumber = [](const std::string& body) { return OutcomeOf<web3::RequestBlockNumberResult>(body); };
    const auto broadcast = [](const std::string& body) {
        return OutcomeOf<web3::RequestBroadcastTransactionResult>(body, std::string("0xf86b"));
    };
    const auto ping = [](const std::string& body) { return OutcomeOf<web3::PingRequest>(body); };
    const std::string malformed = "error 2 Malformed JsonRpc answer;";
    const std::string empty = "error 4 Empty number string";

    const std::vector<AnswerCase> cases = {
        { "hex quantity", gasPrice, R"({"result":"0x2a"})", "value 42" },
        { "upper-case prefix", gasPrice, R"({"result":"0X2A"})", "value 42" },
        { "zero", nonce, R"({"result":"0x0"})", "value 0" },
        { "widest balance", balance,
            R"({"result":"0xffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"})",
            "value 115792089237316195423570985008687907853269984665640564039457584007913129639935" },
        { "token balance", tokenBalance,
            R"({"result":"0x000000000000000000000000000000000000000000000000000000000000002a"})", "value 42" },
        { "block number", blockNumber, R"({"result":"0x10"})", "value 16" },
        { "empty gas price", gasPrice, R"({"result":""})", empty },
        { "empty balance", balance, R"({"result":""})", empty },
        { "empty nonce", nonce, R"({"result":""})", empty },
        { "bare prefix from a call", tokenBalance, R"({"result":"0x"})", empty },
        { "nonce too wide", nonce, R"({"result":"0x100000000000000000000000000000000"})", malformed },
        { "negative", balance, R"({"result":"-1"})", malformed },
        { "not a number", gasPrice, R"({"result":"0xzz"})", malformed },
        { "number instead of text", blockNumber, R"({"result":16})", malformed },
        { "null result", balance, R"({"result":null})", malformed },
        { "no result", gasPrice, R"({"jsonrpc":"2.0","id":"1"})", malformed },
        { "body null", gasPrice, "null", malformed },
        { "empty body", gasPrice, "", malformed },
        { "not JSON", ping, "<html>bad gateway</html>", malformed },
        { "array", ping, "[1,2]", malformed },
        { "node error", broadcast, R"({"error":{"code":-32000,"message":"nonce too low"}})",
            "error -32000 nonce too low" },
        { "error and result", gasPrice, R"({"error":{"code":-32601,"message":"no such method"},"result":"0x1"})",
            "error -32601 no such method" },
        { "error as a bare text", gasPrice, R"({"error":"busy"})", "error 1 busy" },
        { "error neither object nor text", gasPrice, R"({"error":42})", malformed },
        { "hash", broadcast, R"({"result":")" + kHash + R"("})", Text(kHash) },
        { "hash not a text", broadcast, R"({"result":{"hash":"0x1"}})", malformed },
        { "client version", ping, R"({"result":"Ganache/v7.9.2"})", "value Ganache/v7.9.2" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.outcomeOf(c.body), c.expected);
    }
}

TEST(Web3Requests, ChainQueriesReadTransactionsReceiptsAndBlocks)
{
    const auto transaction
        = [](const std::string& body) { return OutcomeOf<web3::RequestTransactionByHash>(body, kHash); };
    const auto blockOf
        = [](const std::string& body) { return OutcomeOf<web3::RequestTxBlockNumberByHash>(body, kHash); };
    const auto contract
        = [](const std::string& body) { return OutcomeOf<web3::RequestContractAddressByHash>(body, kHash); };
    const auto status = [](const std::string& body) { return OutcomeOf<web3::RequestReceiptStatus>(body, kHash); };
    const std::string malformed = "error 2 Malformed JsonRpc answer;";
    const std::string contractAddress = "0xe78a0f7e598cc8b0bb87894b0f60dd2a88d6a8ab";

    const std::string mined = R"({"result":{"blockHash":"0xab","blockNumber":"0x3","from":"0x1","gas":"0x5208",
        "gasPrice":"0x1","hash":"0xcd","input":"0x","nonce":"0x7","to":"0x2","transactionIndex":"0x0","value":"0x1",
        "v":"0x1b","r":"0x5","s":"0x6","type":"0x0"}})";
    const std::string pending = R"({"result":{"blockHash":null,"blockNumber":null,"from":"0x1","gas":"0x5208",
        "gasPrice":"0x1","hash":"0xcd","input":"0x6000","nonce":"0x7","to":null,"transactionIndex":null,"value":"0x0",
        "v":"0x1b","r":"0x5","s":"0x6"}})";

    const std::vector<AnswerCase> cases = {
        { "mined transaction", transaction, mined, "tx hash=0xcd blockNumber=0x3 to=0x2 input=0x nonce=0x7" },
        { "pending creation", transaction, pending, "tx hash=0xcd blockNumber= to= input=0x6000 nonce=0x7" },
        { "unknown transaction", transaction, R"({"result":null})", "error 4 Transaction not found" },
        { "transaction not an object", transaction, R"({"result":"0xcd"})", "error 0 " },
        { "null nonce", transaction, R"({"result":{"hash":"0xcd","nonce":null}})", malformed },
        { "numeric value", transaction, R"({"result":{"hash":"0xcd","value":1}})", malformed },
        { "block of mined transaction", blockOf, mined, "value 3" },
        { "block of pending transaction", blockOf, pending, "value 0" },
        { "block of unknown transaction", blockOf, R"({"result":null})", "value 0" },
        { "block number not a number", blockOf, R"({"result":{"blockNumber":"three"}})", malformed },
        { "no block number", blockOf, R"({"result":{"hash":"0xcd"}})", malformed },
        { "block of a text", blockOf, R"({"result":"0x3"})", malformed },
        { "created contract", contract, R"({"result":{"status":"0x1","contractAddress":")" + contractAddress + R"("}})",
            Text(contractAddress) },
        { "no receipt yet", contract, R"({"result":null})", "error 4 Transaction receipt not found" },
        { "reverted creation", contract,
            R"({"result":{"status":"0x0","contractAddress":")" + contractAddress + R"("}})",
            "error 4 Transaction failed" },
        { "no contract created", contract, R"({"result":{"status":"0x1","contractAddress":null}})",
            "error 4 No contract created" },
        { "short contract address", contract, R"({"result":{"status":"0x1","contractAddress":"0x1234"}})", malformed },
        { "receipt without status", contract, R"({"result":{"contractAddress":")" + contractAddress + R"("}})",
            malformed },
        { "succeeded", status, R"({"result":{"status":"0x1"}})", "value true" },
        { "reverted", status, R"({"result":{"status":"0x0"}})", "value false" },
        { "odd status", status, R"({"result":{"status":"0x2"}})", malformed },
        { "not mined", status, R"({"result":null})", "error 4 Transaction receipt not found" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.outcomeOf(c.body), c.expected);
    }
}

TEST(Web3Requests, OnlyTheFirstSettlementCounts)
{
    web3::RequestGasPriceResult request;
    request.ProcessResponse(json::parse(R"({"result":"0x2a"})"));
    request.ProcessResponse(json::parse(R"({"error":{"code":1,"message":"late"}})"));
    EXPECT_EQ(request.GetResult(std::chrono::milliseconds(0)), 42);
}

TEST(EtherscanPingRequest, AsksTheExplorerForTheEtherSupplyWithTheApiKey)
{
    const kalvren::etherscan::PingRequest request(QUrl(QStringLiteral("https://explorer.test:8443")), "KEY1");
    EXPECT_EQ(request.GetUrl().toString(),
        QStringLiteral("https://explorer.test:8443/api?module=stats&action=ethsupply&apikey=KEY1"));
}

} // namespace web3_requests_test
