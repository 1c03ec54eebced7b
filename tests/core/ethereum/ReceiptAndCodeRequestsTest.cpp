/*
 * Feeds hand-written node answers to the receipt and code requests and checks what a caller gets
 * back. Answered builds a request and gives it its answer, GetResult then returns the value or
 * throws, and ErrorOf turns the throw into text. The request texts are parsed back to JSON before
 * they are compared, so spacing and key order do not matter.
 */
#include "ethereum/RequestCodeAt.h"
#include "ethereum/RequestTransactionReceipt.h"

#include "network/Error.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

// The whole receipt and an address's code, read from answers as the observer hands them over.
namespace receipt_and_code_requests_test {

using kalvren::core::Error;
using nlohmann::json;
namespace web3 = kalvren::web3;

const std::string kHash = "0x9a1b885a62abcb36ac130c23177f9dbb79675e3a67a88a65c217f51c925e1941";
const std::string kAddress = "0x90f8bf6a479f320ead074411a4b0e7944ea8c9c1";

// The record already has its answer when it is returned, which is why the callers can use a zero
// wait.
template <typename Request> std::shared_ptr<Request> Answered(const std::string& argument, const json& answer)
{
    const auto request = std::make_shared<Request>(argument);
    request->ProcessResponse(answer);
    return request;
}

// Only Error is caught; an exception of another type escapes and fails the test. The text is the
// code, a space and the message, as in "4 Transaction receipt not found".
std::string ErrorOf(const std::function<void()>& wait)
{
    try {
        wait();
    } catch (const Error& error) {
        return std::to_string(error.code) + " " + error.message;
    }
    return "no error";
}

TEST(ReceiptAndCodeRequests, AskTheirMethodsForTheLatestState)
{
    // The result is returned by value, so it outlives the parsed document it is taken from.
    const auto params = [](const QString& text) {
        return json::parse(text.toStdString())["params"];
    };
    EXPECT_EQ(params(web3::RequestCodeAt(kAddress).GetRequestText()), json::array({ kAddress, "latest" }));
    const web3::RequestTransactionReceipt receipt(kHash);
    EXPECT_EQ(json::parse(receipt.GetRequestText().toStdString())["method"], "eth_getTransactionReceipt");
    EXPECT_EQ(params(receipt.GetRequestText()), json::array({ kHash }));
}

TEST(ReceiptAndCodeRequests, AReceiptReadsWhole)
{
    const json log = { { "address", kAddress }, { "topics", { "0xdd", "0x01" } }, { "data", "0x2a" } };
    const json mined = { { "status", "0x1" }, { "to", kAddress }, { "logs", { log } } };
    const auto read = Answered<web3::RequestTransactionReceipt>(kHash, { { "result", mined } })
                          ->GetResult(std::chrono::milliseconds(0));
    EXPECT_TRUE(read.succeeded);
    EXPECT_EQ(read.to, kAddress);
    ASSERT_EQ(read.logs.size(), 1u);
    EXPECT_EQ(read.logs[0].address, kAddress);
    EXPECT_EQ(read.logs[0].topics, (std::vector<std::string> { "0xdd", "0x01" }));
    EXPECT_EQ(read.logs[0].data, "0x2a");

    json creation = mined;
    // A status of "0x0" is a result, not an error: the receipt is still returned, with succeeded
    // false. A contract creation has no recipient, so the null "to" must read as an empty text.
    creation["status"] = "0x0";
    creation["to"] = nullptr;
    creation["logs"] = json::array();
    const auto failed = Answered<web3::RequestTransactionReceipt>(kHash, { { "result", creation } })
                            ->GetResult(std::chrono::milliseconds(0));
    EXPECT_FALSE(failed.succeeded);
    EXPECT_TRUE(failed.to.empty());

    struct Case {
        const char* name;
        json result;
        const char* error;
    };
    // Each bad receipt is a copy of the good one with a single fault, so the error can only come
    // from that fault.
    json noLogs = mined;
    noLogs.erase("logs");
    json badTopic = mined;
    badTopic["logs"][0]["topics"] = { 1 };
    // A null result means there is no receipt yet and has its own code, 4, so a caller can tell it
    // from a receipt of the wrong shape, which gives 2.
    const Case cases[] = {
        { "not mined", nullptr, "4 Transaction receipt not found" },
        { "no logs", noLogs, "2 Malformed JsonRpc answer;" },
        { "a topic not a text", badTopic, "2 Malformed JsonRpc answer;" },
    };
    for (const Case& test : cases) {
        const auto request = Answered<web3::RequestTransactionReceipt>(kHash, { { "result", test.result } });
        EXPECT_EQ(ErrorOf([&] { request->GetResult(std::chrono::milliseconds(0)); }), test.error) << test.name;
    }
}

TEST(ReceiptAndCodeRequests, CodeIsTheNodesText)
{
    EXPECT_EQ(Answered<web3::RequestCodeAt>(kAddress, { { "result", "0x6001" } })->GetResult(std::chrono::milliseconds(0)),
        "0x6001");
    // A number in place of the code text is refused rather than converted.
    const auto notText = Answered<web3::RequestCodeAt>(kAddress, { { "result", 5 } });
    EXPECT_EQ(ErrorOf([&] { notText->GetResult(std::chrono::milliseconds(0)); }), "2 Malformed JsonRpc answer;");
}

} // namespace receipt_and_code_requests_test
