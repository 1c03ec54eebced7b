/*
 * Checks three explorer account queries without a network. The URL test builds each request from a
 * base address, a key, an account and a block range, then compares the URL it makes. The answer
 * tests hand a JSON document to ProcessResponse and then read GetResult with a zero wait, so the
 * order is construct, process, get. A failed answer surfaces as an Error thrown from GetResult,
 * which OutcomeOf turns into text so that lists and errors fit one table.
 */
#include "ethereum/RequestErc20HistoryResult.h"
#include "ethereum/RequestEthContractHistoryResult.h"
#include "ethereum/RequestEthHistoryResult.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

// The explorer's account queries without an explorer: the URL each record builds, and what a
// caller gets once an answer has been handed to the record as the observer would hand it.
namespace explorer_requests_test {

using kalvren::core::Error;
using kalvren::etherscan::RequestErc20HistoryResult;
using kalvren::etherscan::RequestEthContractHistoryResult;
using kalvren::etherscan::RequestEthHistoryResult;
using nlohmann::json;

// These strings go both into the requests and into the expected URLs, so the comparison covers
// them exactly, case included.
const std::string kAccount = "0x90f8bf6a479f320ead074411a4b0e7944ea8c9c1";
const std::string kToken = "0xdac17f958d2ee523a2206206994597c13d831ec7";

struct UrlCase {
    const char* name;
    std::string url;
    std::string expected;
};

TEST(ExplorerRequestUrl, IsTheAddressAsConfiguredFollowedByTheFilledQuery)
{
    const QUrl explorer(QStringLiteral("https://api.explorer.test"));
    const QUrl withSlash(QStringLiteral("https://api.explorer.test/"));
    // This is 1267650600228229401496703205376, more than 64 bits hold, so a request that narrowed
    // its block numbers would print other digits. The conversion to uint128_t comes before the
    // shift because an int cannot be shifted by 100.
    const uint128_t huge = (uint128_t(1) << 100);
    // Each URL is built while the table is filled, so the loop below only compares texts. In the
    // last row the account "%3" comes out as "%253" and the key "%2%4" as "%252%254": the percent
    // sign itself is encoded as %25 and the digit after it stays. A second filling pass would have
    // put another argument in place of those markers.
    const std::vector<UrlCase> cases = {
        { "txlist", RequestEthHistoryResult(explorer, "KEY", kAccount, 100, 200).GetUrl().toString().toStdString(),
            "https://api.explorer.test/api?module=account&action=txlist&address=" + kAccount
                + "&startblock=100&endblock=200&sort=asc&apikey=KEY" },
        { "txlistinternal, from block 0",
            RequestEthContractHistoryResult(explorer, "KEY", kAccount, 0, 9000000).GetUrl().toString().toStdString(),
            "https://api.explorer.test/api?module=account&action=txlistinternal&address=" + kAccount
                + "&startblock=0&endblock=9000000&sort=asc&apikey=KEY" },
        { "tokentx names the contract first",
            RequestErc20HistoryResult(explorer, "KEY", kAccount, kToken, 5, 7).GetUrl().toString().toStdString(),
            "https://api.explorer.test/api?module=account&action=tokentx&contractaddress=" + kToken
                + "&address=" + kAccount + "&startblock=5&endblock=7&sort=asc&apikey=KEY" },
        { "a trailing slash is kept",
            RequestEthHistoryResult(withSlash, "KEY", kAccount, 1, 2).GetUrl().toString().toStdString(),
            "https://api.explorer.test//api?module=account&action=txlist&address=" + kAccount
                + "&startblock=1&endblock=2&sort=asc&apikey=KEY" },
        { "blocks beyond 64 bits in decimal",
            RequestEthHistoryResult(explorer, "KEY", kAccount, huge, huge).GetUrl().toString().toStdString(),
            "https://api.explorer.test/api?module=account&action=txlist&address=" + kAccount
                + "&startblock=1267650600228229401496703205376&endblock=1267650600228229401496703205376"
                  "&sort=asc&apikey=KEY" },
        // Filled in one pass: a marker inside an inserted text is not filled again.
        { "inserted texts are not scanned again",
            RequestEthHistoryResult(explorer, "%2%4", "%3", 1, 2).GetUrl().toString().toStdString(),
            "https://api.explorer.test/api?module=account&action=txlist&address=%253"
            "&startblock=1&endblock=2&sort=asc&apikey=%252%254" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.url, c.expected) << c.name;
}

// The caller's view after `body` reached a txlist record: the elements' hashes and values, or
// the error.
std::string OutcomeOf(const std::string& body)
{
    // The address is never contacted: the record is not given to an observer, and its answer is
    // supplied by hand on the next line.
    const auto request = std::make_shared<RequestEthHistoryResult>(QUrl("http://127.0.0.1:1"), "K", kAccount, 0, 1);
    // With exceptions turned off, a body that is not JSON parses to a discarded value instead of
    // throwing here. The empty and the HTML bodies therefore reach the record, which has to turn
    // them into an error itself.
    request->ProcessResponse(json::parse(body, nullptr, false));
    try {
        // On this thread the wait cannot block: an unsettled record fails with "timeout".
        std::string text = "list";
        // A failed record throws before the first element, so the outcome is either a whole list
        // or an error, never a mixture. An empty value leaves two spaces before the quoted
        // address, as in "[0xa  '']", and an empty list leaves just "list".
        for (const auto& element : request->GetResult(std::chrono::milliseconds(0)))
            text += " [" + element.hash + " " + element.value + " '" + element.contractAddress + "']";
        return text;
    } catch (const Error& error) {
        return "error " + std::to_string(error.code) + " " + error.message;
    }
}

TEST(ExplorerRequestAnswer, GivesTheListedElementsOrTheFailure)
{
    // The expected codes separate two failures: 4 when a result is there but is not a list, with
    // its text or its JSON appended, and 2 when the answer has no result to read. An error member
    // wins over a list beside it, so code -1 with an empty result gives "error -1 x". In the row
    // of mixed items, the object whose value is the number 5 is dropped because members are read
    // from texts only.
    const std::vector<std::pair<std::string, std::string>> cases = {
        { R"({"status":"0","message":"No transactions found","result":[]})", "list" },
        { R"({"status":"1","message":"OK","result":[{"hash":"0xa","value":"5","contractAddress":"0xc"},
              {"hash":"0xb","value":"0","unknown":"ignored"}]})",
            "list [0xa 5 '0xc'] [0xb 0 '']" },
        // Status and message are not read: a list is a list.
        { R"({"status":"0","message":"NOTOK","result":[{"hash":"0xa"}]})", "list [0xa  '']" },
        // Bad items are dropped one by one; the good ones stay.
        { R"({"result":[1,"x",null,{"hash":"0xa","value":5},{"hash":"0xb","value":"7"}]})", "list [0xb 7 '']" },
        // A text result is the explorer's refusal: it fails at once with that text.
        { R"({"status":"0","message":"NOTOK","result":"Max rate limit reached"})",
            "error 4 Explorer gave no list: Max rate limit reached" },
        { R"({"result":{"hash":"0xa"}})", R"(error 4 Explorer gave no list: {"hash":"0xa"})" },
        { R"({"error":{"code":-1,"message":"x"},"result":[]})", "error -1 x" },
        { R"({"status":"1"})", "error 2 Malformed JsonRpc answer;" },
        { "null", "error 2 Malformed JsonRpc answer;" },
        { "", "error 2 Malformed JsonRpc answer;" },
        { "<html>Bad gateway</html>", "error 2 Malformed JsonRpc answer;" },
        { "[]", "error 2 Malformed JsonRpc answer;" },
    };
    for (const auto& [body, expected] : cases)
        EXPECT_EQ(OutcomeOf(body), expected) << body;
}

TEST(ExplorerRequestAnswer, ReadsEveryMemberOfEachElementKind)
{
    // Each value is "v-" followed by its key, so a text that ends up under another key shows as a
    // mismatch. The comparison of whole objects also fails on a key that the element loses or
    // adds.
    json internal = json::object();
    for (const char* key : { "blockNumber", "timeStamp", "hash", "from", "to", "value", "contractAddress", "input",
             "type", "gas", "gasUsed", "traceId", "isError", "errCode" })
        internal[key] = std::string("v-") + key;
    const auto internalRequest
        = std::make_shared<RequestEthContractHistoryResult>(QUrl("http://127.0.0.1:1"), "K", kAccount, 0, 1);
    // The outer braces hold a pair that starts with a text, which the JSON library takes as an
    // object with one key. The explicit json::array keeps the single item inside a list.
    internalRequest->ProcessResponse({ { "result", json::array({ internal }) } });
    const auto internals = internalRequest->GetResult(std::chrono::milliseconds(0));
    // This has to be an ASSERT: the next line reads element 0, which an empty list does not have.
    ASSERT_EQ(internals.size(), 1u);
    EXPECT_EQ(json(internals[0]), internal);

    json transfer = json::object();
    for (const char* key : { "blockNumber", "timeStamp", "hash", "nonce", "blockHash", "from", "contractAddress", "to",
             "value", "tokenName", "tokenSymbol", "tokenDecimal", "transactionIndex", "gas", "gasPrice", "gasUsed",
             "cumulativeGasUsed", "input", "confirmations" })
        transfer[key] = std::string("v-") + key;
    const auto tokenRequest
        = std::make_shared<RequestErc20HistoryResult>(QUrl("http://127.0.0.1:1"), "K", kAccount, kToken, 0, 1);
    // The same transfer is listed twice to show that equal items are not merged, and the second
    // one is compared below to show that later items are read as fully as the first.
    tokenRequest->ProcessResponse({ { "result", json::array({ transfer, transfer }) } });
    const auto transfers = tokenRequest->GetResult(std::chrono::milliseconds(0));
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_EQ(json(transfers[1]), transfer);
}

} // namespace explorer_requests_test
