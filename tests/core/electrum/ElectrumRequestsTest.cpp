/*
 * Checks the Electrum request classes in both directions without a server: the exact line a
 * request writes, and the result or error it draws from a JSON answer. The line tests call
 * CreateJsonRpcRequest directly, or go through LineOf so that a random id does not disturb the
 * comparison. The answer tests go through Answer, which hands parsed JSON to ProcessResponse and
 * then collects GetResult on another thread as a value or a caught Error. What they pin down is
 * which answers settle a request with a value, which fail it, and which leave it waiting until it
 * times out.
 */
#include "electrum/RequestBalanceMessage.h"
#include "electrum/RequestBlockHeaders.h"
#include "electrum/RequestEstimateFeeMessage.h"
#include "electrum/RequestHistoryMessage.h"
#include "electrum/RequestLine.h"
#include "electrum/RequestTransactionVerboseMessage.h"
#include "electrum/RequestUnspentMessage.h"
#include "electrum/ScriptHash.h"
#include "electrum/SendTransactionMessage.h"
#include "electrum/SubscribeBlockHeaders.h"
#include "electrum/SubscribeScriptHashMessage.h"

#include "crypto/Hex.h"

#include <gtest/gtest.h>

#include <future>
#include <variant>

namespace electrum_requests_test {

using kalvren::core::Error;
using nlohmann::json;
using namespace std::chrono_literals;

// QUuid::toString writes the braces, so they belong to the id text on the wire and in the expected
// lines.
const QUuid kId = QUuid::fromString(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"));
// 64 hex digits, the value ScriptHashTest derives from a real script. The other tests only need a
// text of this shape, so it also stands in as the transaction id of the verbose request.
const std::string kScriptHash = "8b01df4e368ea28f8dc0423bcf7a4923e3a12d307c875e47a0cfbf90b5c39161";

// The request's line with its random id replaced by a fixed one.
template <typename Request> QString LineOf(const Request& request)
{
    // GetRequestLine must carry exactly the text of GetId().toString(). If it did not, nothing
    // would be replaced here, the random id would stay in the line and the comparison with kId
    // would fail.
    QString line = request.GetRequestLine();
    return line.replace(request.GetId().toString(), kId.toString());
}

TEST(RequestLineTest, Frame)
{
    // No parameters still give an empty "params" array. The text is compared in full, so the
    // spacing, the member order and the closing newline are all fixed by this expectation.
    EXPECT_EQ(kalvren::electrum::CreateJsonRpcRequest(QStringLiteral("server.ping"), {}, kId),
        QStringLiteral(R"({"jsonrpc": "2.0", "method": "server.ping", "params": [], "id": "{0f8fad5b-d9cb-469f-a165-70867728950e}"})"
                       "\n"));
}

TEST(RequestLineTest, ParametersAreBareOnlyWhenTheyAreIntegersOrBooleans)
{
    // "007" is quoted because JSON has no numbers with leading zeros, and "-1" is quoted although
    // JSON would allow it bare: only plain digits count as an integer here. "True" and "untrue"
    // show that the booleans are matched whole and by case. "%1 %2" would be mangled if the line
    // were built by chained QString::arg calls that expand markers inside a parameter.
    const struct {
        QString parameter;
        QString written;
    } cases[] = {
        { "3", "3" },
        { "0", "0" },
        { "1234567890", "1234567890" },
        { "true", "true" },
        { "false", "false" },
        { "007", R"("007")" },
        { "", R"("")" },
        { "-1", R"("-1")" },
        { "True", R"("True")" },
        { "untrue", R"("untrue")" },
        { "ab12", R"("ab12")" },
        // Texts that would break the JSON or the line are escaped.
        { R"(a"b)", R"("a\"b")" },
        { "a\nb", R"("a\nb")" },
        { R"(back\slash)", R"("back\\slash")" },
        { "%1 %2", R"("%1 %2")" },
    };
    for (const auto& c : cases) {
        const QString line = kalvren::electrum::CreateJsonRpcRequest(QStringLiteral("m"), { c.parameter }, kId);
        // The bracket and comma after the marker make this match the whole array, so a parameter
        // written with anything before or after it fails.
        EXPECT_TRUE(line.contains(QStringLiteral(R"("params": [%1],)").arg(c.written))) << line.toStdString();
        // The newline ends a message, so one inside a parameter would cut the request in two.
        // "a\nb" has to leave as a backslash and an n, with the final newline as the only real
        // one.
        EXPECT_EQ(line.count(QLatin1Char('\n')), 1) << line.toStdString();
        EXPECT_TRUE(line.endsWith(QLatin1Char('\n')));
        // With exceptions switched off, a line that is not JSON parses to a discarded value, which
        // the next check reports together with the line instead of ending in a throw.
        const json parsed = json::parse(line.toStdString(), nullptr, false);
        ASSERT_TRUE(parsed.is_object()) << line.toStdString();
        // An empty text still counts as one parameter and is not left out.
        EXPECT_EQ(parsed["params"].size(), 1u);
    }
}

TEST(RequestLineTest, EveryRequestClassWritesItsMethodAndParameters)
{
    // Everything up to the opening bracket of the parameters; the suffix below closes it and
    // carries kId, which LineOf has put in place of the request's own id.
    const auto prefix = [](const char* method) {
        return QStringLiteral(R"({"jsonrpc": "2.0", "method": "%1", "params": [)").arg(QLatin1String(method));
    };
    const QString suffix = QStringLiteral(R"(], "id": "{0f8fad5b-d9cb-469f-a165-70867728950e}"})"
                                          "\n");
    const QString hash = QString::fromStdString(kScriptHash);
    const QString quoted = QStringLiteral("\"%1\"").arg(hash);

    EXPECT_EQ(LineOf(RequestHistoryMessage(kScriptHash)), prefix("blockchain.scripthash.get_history") + quoted + suffix);
    EXPECT_EQ(LineOf(RequestBalanceMessage(kScriptHash)), prefix("blockchain.scripthash.get_balance") + quoted + suffix);
    // The number goes out bare, under the digits rule tested above, while the hashes and the
    // transaction are quoted.
    EXPECT_EQ(LineOf(RequestEstimateFeeMessage(3)), prefix("blockchain.estimatefee") + "3" + suffix);
    EXPECT_EQ(LineOf(RequestUnspentMessage(kScriptHash)), prefix("blockchain.scripthash.listunspent") + quoted + suffix);
    EXPECT_EQ(LineOf(SendTransactionMessage("0200ab")), prefix("blockchain.transaction.broadcast") + "\"0200ab\"" + suffix);
    EXPECT_EQ(LineOf(SubscribeBlockHeaders()), prefix("blockchain.headers.subscribe") + suffix);
    EXPECT_EQ(LineOf(SubscribeScriptHashMessage(kScriptHash)), prefix("blockchain.scripthash.subscribe") + quoted + suffix);
    // The verbose request adds a second parameter, the bare boolean true, joined by a comma
    // without a space.
    EXPECT_EQ(LineOf(RequestTransactionVerboseMessage(kScriptHash)),
        prefix("blockchain.transaction.get") + quoted + ",true" + suffix);
}

TEST(RequestLineTest, EachRequestHasItsOwnBracedId)
{
    // Both requests take the same argument, so only the id can tell them apart.
    const RequestBalanceMessage first(kScriptHash);
    const RequestBalanceMessage second(kScriptHash);
    EXPECT_NE(first.GetId(), second.GetId());
    const json parsed = json::parse(first.GetRequestLine().toStdString());
    EXPECT_EQ(parsed["id"].get<std::string>(), first.GetId().toString().toStdString());
    // 32 hex digits, 4 hyphens and 2 braces make 38 characters.
    EXPECT_EQ(parsed["id"].get<std::string>().size(), 38u);
}

TEST(ScriptHashTest, IsTheReversedSha256OfTheScript)
{
    // The P2PKH script of the first bitcoin address, as the Electrum protocol's own example.
    const auto script = kalvren::crypto::DecodeHex("76a91462e907b15cbf27d5425399ebf6f0fb50ebb88f1888ac");
    // The digest's bytes are written last to first, so the first byte of the SHA-256 is the final
    // pair of digits, "61".
    EXPECT_EQ(kalvren::electrum::ScriptHashOf(script), kScriptHash);
}

// What waiting on a request gives: a value or an error.
template <typename T> using Outcome = std::variant<T, Error>;

// Hands the answer to a new request and waits for it on a worker thread, as callers do.
template <typename Request, typename... Args>
Outcome<typename Request::ResultType> Answer(const char* answer, Args&&... args)
{
    // The answer texts must be valid JSON: json::parse throws on anything else, before a request
    // has seen it. The answer is processed before the wait begins, so a request that is still
    // unsettled afterwards can only run into the time limit.
    auto request = std::make_shared<Request>(std::forward<Args>(args)...);
    request->ProcessResponse(json::parse(answer));
    // Capturing by reference is sound because get() blocks until the worker is done, while the
    // request is still in scope.
    return std::async(std::launch::async, [&]() -> Outcome<typename Request::ResultType> {
        try {
            // Only Error becomes part of the outcome. Another exception type would pass through
            // the future and fail the test.
            return request->GetResult(20ms);
        } catch (const Error& error) {
            return error;
        }
    }).get();
}

// The failed assertion returns from this helper alone, so a caller's loop goes on to its next
// answer; the answer is printed to tell which one failed.
template <typename T> void ExpectError(const Outcome<T>& outcome, std::int32_t code, const std::string& message,
    const char* answer)
{
    ASSERT_TRUE(std::holds_alternative<Error>(outcome)) << answer;
    EXPECT_EQ(std::get<Error>(outcome).code, code) << answer;
    EXPECT_EQ(std::get<Error>(outcome).message, message) << answer;
}

// Goes with code 3: nothing settled the request in time. The malformed text below goes with code
// 2, where the answer was taken and could not be read.
constexpr const char* kTimeout = "timeout";
constexpr const char* kMalformed = "Malformed JsonRpc answer;";

// An answer whose "result" is missing or of the wrong overall type is ignored rather than turned
// into an error. Each of the 23 answers therefore waits out its 20 ms, close to half a second in
// total.
TEST(ElectrumRequestsTest, ResultsOfAnotherTypeSettleNothingAndTheWaiterTimesOut)
{
    for (const char* answer : { R"({"result": "text"})", R"({"result": 5})", R"({"result": null})", R"({})", "[]" })
        ExpectError(Answer<RequestHistoryMessage>(answer, kScriptHash), 3, kTimeout, answer);
    // Null is absent from this list because a balance request fails on it with code 4, as the
    // Balance test shows.
    for (const char* answer : { R"({"result": [1]})", R"({"result": "1"})", R"({"result": 3})" })
        ExpectError(Answer<RequestBalanceMessage>(answer, kScriptHash), 3, kTimeout, answer);
    // A fee given as text is ignored even though it reads as a number. Null is not listed, since
    // for an estimate it is a valid result.
    for (const char* answer : { R"({"result": "0.0001"})", R"({"result": {}})" })
        ExpectError(Answer<RequestEstimateFeeMessage>(answer, 3), 3, kTimeout, answer);
    for (const char* answer : { R"({"result": {}})", R"({"result": null})" })
        ExpectError(Answer<RequestUnspentMessage>(answer, kScriptHash), 3, kTimeout, answer);
    for (const char* answer : { R"({"result": 12})", R"({"result": null})", R"({"result": ["ab"]})" })
        ExpectError(Answer<SendTransactionMessage>(answer, "00"), 3, kTimeout, answer);
    // The result has to be an object with a textual "hex"; an object without it, or with a number
    // there, settles nothing.
    for (const char* answer : { R"({"result": "ab"})", R"({"result": {"height": 5}})", R"({"result": {"hex": 5}})" })
        ExpectError(Answer<SubscribeBlockHeaders>(answer), 3, kTimeout, answer);
    // Null is left out here too: it is the status of a script hash without history.
    for (const char* answer : { R"({"result": 5})", R"({"result": {}})", R"({"result": []})" })
        ExpectError(Answer<SubscribeScriptHashMessage>(answer, kScriptHash), 3, kTimeout, answer);
    for (const char* answer : { R"({"result": "0200"})", R"({"result": null})" })
        ExpectError(Answer<RequestTransactionVerboseMessage>(answer, kScriptHash), 3, kTimeout, answer);
}

TEST(ElectrumRequestsTest, ErrorAnswersCarryTheServersCodeAndMessage)
{
    // The answer holds both an error and a usable result, and the error wins. The \n inside the
    // raw string is a JSON escape, so the parsed message has real line breaks, which must come
    // through unchanged.
    const char* answer = R"({"error": {"code": 1, "message": "the transaction was rejected by network rules.\n\nnon-final"}, "result": "ab"})";
    ExpectError(Answer<SendTransactionMessage>(answer, "00"), 1,
        "the transaction was rejected by network rules.\n\nnon-final", answer);
    // A bare null as the whole answer is malformed at once, unlike "{}" and "[]", which leave a
    // history request waiting.
    ExpectError(Answer<RequestHistoryMessage>("null", kScriptHash), 2, kMalformed, "null");
}

// Once the result has the right overall type, a bad member inside it fails the request with code 2
// instead of leaving it to time out. A fee of -3 is a number and is refused all the same, because
// a fee cannot be negative.
TEST(ElectrumRequestsTest, MembersOfTheWrongTypeFailTheRequestAtOnce)
{
    const char* cases[] = {
        R"({"result": [{"tx_hash": 5, "height": 1}]})",
        R"({"result": [{"tx_hash": "aa", "height": "1"}]})",
        R"({"result": [{"tx_hash": "aa", "fee": "3"}]})",
        R"({"result": [{"tx_hash": "aa", "fee": -3}]})",
    };
    for (const char* answer : cases)
        ExpectError(Answer<RequestHistoryMessage>(answer, kScriptHash), 2, kMalformed, answer);
    const char* balance = R"({"result": {"confirmed": "100"}})";
    ExpectError(Answer<RequestBalanceMessage>(balance, kScriptHash), 2, kMalformed, balance);
    // A null member is not treated like a missing one: it is a value of the wrong type.
    const char* unspent = R"({"result": [{"tx_pos": null}]})";
    ExpectError(Answer<RequestUnspentMessage>(unspent, kScriptHash), 2, kMalformed, unspent);
    const char* verbose = R"({"result": {"txid": 7}})";
    ExpectError(Answer<RequestTransactionVerboseMessage>(verbose, kScriptHash), 2, kMalformed, verbose);
}

TEST(ElectrumRequestsTest, BlockHeadersAreReadInTheFormOfTheAgreedProtocol)
{
    using kalvren::electrum::HeadersForm;
    using kalvren::electrum::HeadersFormOf;
    // The parts of the version are compared as numbers: "1.10" takes the list form because 10 is
    // above 6, although as text it would sort before "1.6". A version without a readable minor
    // number, such as "1", "1." or "one.six", falls back to the hex form.
    const struct {
        const char* protocol;
        HeadersForm form;
    } versions[] = { { "1.4", HeadersForm::Hex }, { "1.4.3", HeadersForm::Hex }, { "1.5", HeadersForm::Hex },
        { "1.6", HeadersForm::List }, { "1.6.0", HeadersForm::List }, { "1.10", HeadersForm::List },
        { "2.0", HeadersForm::List }, { "", HeadersForm::Hex }, { "1", HeadersForm::Hex }, { "one.six", HeadersForm::Hex },
        { "1.", HeadersForm::Hex } };
    for (const auto& version : versions)
        EXPECT_EQ(HeadersFormOf(version.protocol), version.form) << version.protocol;

    // Regtest's genesis header, then one with another nonce.
    const std::string first = "0100000000000000000000000000000000000000000000000000000000000000000000003ba3edfd7a7b12b27ac72c3e67768f617fc81bc3888a51323a9fb8aa4b1e5e4adae5494dffff7f2002000000";
    // A header is 80 bytes, so 160 digits, and its last 4 bytes are the nonce in little-endian
    // order. Keeping 152 digits and adding "03000000" changes the nonce from 2 to 3 and nothing
    // else.
    const std::string second = first.substr(0, 152) + "03000000";
    // The hex form runs both headers together in one text of 320 digits, to be cut by "count"; the
    // list form below gives each header its own entry.
    const std::string hexForm = R"({"result": {"hex": ")" + first + second + R"(", "count": 2, "max": 2016}})";
    const std::string listForm = R"({"result": {"count": 2, "max": 2016, "headers": [")" + first + R"(", ")" + second + R"("]}})";
    for (const auto& [answer, form] : { std::pair(hexForm, HeadersForm::Hex), std::pair(listForm, HeadersForm::List) }) {
        const auto read = Answer<RequestBlockHeaders>(answer.c_str(), 7u, 2u, form);
        ASSERT_TRUE(std::holds_alternative<kalvren::electrum::BlockHeadersAnswer>(read)) << answer;
        const auto& headers = std::get<kalvren::electrum::BlockHeadersAnswer>(read);
        EXPECT_EQ(headers.max, 2016u);
        ASSERT_EQ(headers.headers.size(), 2u);
        // The nonces differ, so these two checks also prove that the headers are split at the
        // right place and kept in order.
        EXPECT_EQ(headers.headers[0].nonce, 2u);
        EXPECT_EQ(headers.headers[1].nonce, 3u);
    }
    // Each form read as the other, or a list that is not its count of whole headers, cannot be read.
    const std::string wrong[][2] = {
        { hexForm, "list" }, { listForm, "hex" },
        { R"({"result": {"count": 3, "max": 2016, "headers": [")" + first + R"(", ")" + second + R"("]}})", "list" },
        { R"({"result": {"count": 2, "max": 2016, "headers": [")" + first + second + R"("]}})", "list" },
        { R"({"result": {"count": 1, "max": 2016, "headers": [")" + first.substr(2) + R"("]}})", "list" },
        { R"({"result": {"count": 1, "max": 2016, "headers": [7]}})", "list" },
        { R"({"result": {"count": 1, "max": 2016, "hex": ")" + first + second + R"("}})", "hex" },
    };
    // In turn after the two swapped forms: a count of 3 for two headers, one entry holding 160
    // bytes instead of 80, an entry of 79 bytes, an entry that is a number, and a hex text twice
    // as long as its count of 1. All of them fail with code 2 rather than a time-out.
    for (const auto& [answer, form] : wrong) {
        const auto read = Answer<RequestBlockHeaders>(answer.c_str(), 7u, 2u, form == "list" ? HeadersForm::List : HeadersForm::Hex);
        ExpectError(read, 2, kMalformed, answer.c_str());
    }
}

TEST(ElectrumRequestsTest, History)
{
    // The bare 5 is not an object, yet it neither fails the answer nor is skipped: it becomes an
    // entry with default values, so the entries after it keep their positions.
    const auto outcome = Answer<RequestHistoryMessage>(
        R"({"result": [{"tx_hash": "aa", "height": 7}, {"tx_hash": "bb", "height": 0, "fee": 226}, 5,
                       {"tx_hash": "cc", "height": -1, "fee": 1.9}]})",
        kScriptHash);
    ASSERT_TRUE(std::holds_alternative<RequestHistoryMessage::ResultType>(outcome));
    const auto& history = std::get<RequestHistoryMessage::ResultType>(outcome);
    ASSERT_EQ(history.size(), 4u);
    EXPECT_EQ(history[0].tx_hash, "aa");
    EXPECT_EQ(history[0].height, 7);
    // A missing fee is no error; the entry simply has none.
    EXPECT_FALSE(history[0].fee);
    EXPECT_EQ(history[1].fee, 226u);
    EXPECT_EQ(history[2].tx_hash, "");
    EXPECT_EQ(history[2].height, 0);
    EXPECT_EQ(history[3].height, -1);
    // A fractional fee is cut, not rounded: 1.9 gives 1.
    EXPECT_EQ(history[3].fee, 1u);

    // An empty list is a complete answer, to be told apart from a time-out.
    const auto empty = Answer<RequestHistoryMessage>(R"({"result": []})", kScriptHash);
    ASSERT_TRUE(std::holds_alternative<RequestHistoryMessage::ResultType>(empty));
    EXPECT_TRUE(std::get<RequestHistoryMessage::ResultType>(empty).empty());
}

TEST(ElectrumRequestsTest, Balance)
{
    // The unconfirmed part can be negative, when pending spends outweigh pending receipts, so both
    // amounts need a signed type.
    const auto outcome = Answer<RequestBalanceMessage>(R"({"result": {"confirmed": 150000, "unconfirmed": -2500}})", kScriptHash);
    ASSERT_TRUE(std::holds_alternative<RequestBalanceMessage::ResultType>(outcome));
    EXPECT_EQ(std::get<RequestBalanceMessage::ResultType>(outcome).confirmed, 150000);
    EXPECT_EQ(std::get<RequestBalanceMessage::ResultType>(outcome).unconfirmed, -2500);

    // An empty object or null fails with a code of its own, 4, and does so with or without an "id"
    // beside it.
    for (const char* answer : { R"({"result": {}})", R"({"result": null})", R"({"id": "x", "result": null})" })
        ExpectError(Answer<RequestBalanceMessage>(answer, kScriptHash), 4, "Empty or null result", answer);
}

TEST(ElectrumRequestsTest, EstimateIsTheNumberAsCompactJson)
{
    // The estimate is handed on as JSON text, not as a number, so its spelling can change: 0.00001
    // comes out as "1e-05". Whoever reads it must accept exponents, the negative values and the
    // word null.
    const struct {
        const char* answer;
        const char* text;
    } cases[] = {
        { R"({"result": -1})", "-1" },
        { R"({"result": -1.0})", "-1.0" },
        { R"({"result": 0.00001})", "1e-05" },
        { R"({"result": 0.00012})", "0.00012" },
        { R"({"result": 2})", "2" },
        // No estimate, as some servers say it.
        { R"({"result": null})", "null" },
    };
    for (const auto& c : cases) {
        const auto outcome = Answer<RequestEstimateFeeMessage>(c.answer, 3);
        ASSERT_TRUE(std::holds_alternative<std::string>(outcome)) << c.answer;
        EXPECT_EQ(std::get<std::string>(outcome), c.text);
    }
}

TEST(ElectrumRequestsTest, UnspentOutputs)
{
    // As in the history, an entry that is not an object ("x") stays in the list as a default
    // output with value 0.
    const auto outcome = Answer<RequestUnspentMessage>(
        R"({"result": [{"tx_pos": 1, "value": 5000, "tx_hash": "aa", "height": 440}, "x"]})", kScriptHash);
    ASSERT_TRUE(std::holds_alternative<RequestUnspentMessage::ResultType>(outcome));
    const auto& outputs = std::get<RequestUnspentMessage::ResultType>(outcome);
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0].tx_pos, 1);
    EXPECT_EQ(outputs[0].value, 5000);
    EXPECT_EQ(outputs[0].tx_hash, "aa");
    EXPECT_EQ(outputs[0].height, 440);
    EXPECT_EQ(outputs[1].value, 0);
}

TEST(ElectrumRequestsTest, TextResults)
{
    // A sent transaction's id comes out as plain text, while the header and the status below stay
    // JSON texts with their quotes. Callers have to treat the two kinds differently.
    const auto sent = Answer<SendTransactionMessage>(R"({"result": "ab01"})", "00");
    ASSERT_TRUE(std::holds_alternative<std::string>(sent));
    EXPECT_EQ(std::get<std::string>(sent), "ab01");

    // Only "hex" is handed on; the height is not part of the result.
    const auto header = Answer<SubscribeBlockHeaders>(R"({"result": {"hex": "0000ff", "height": 12}})");
    ASSERT_TRUE(std::holds_alternative<std::string>(header));
    EXPECT_EQ(std::get<std::string>(header), "\"0000ff\"");

    const auto status = Answer<SubscribeScriptHashMessage>(R"({"result": "cafe"})", kScriptHash);
    ASSERT_TRUE(std::holds_alternative<std::string>(status));
    EXPECT_EQ(std::get<std::string>(status), "\"cafe\"");

    // A script hash without history has the status null: a valid answer, not a time-out.
    const auto fresh = Answer<SubscribeScriptHashMessage>(R"({"result": null})", kScriptHash);
    ASSERT_TRUE(std::holds_alternative<std::string>(fresh));
    // Without quotes, so it cannot be mistaken for a textual status, which always carries them.
    EXPECT_EQ(std::get<std::string>(fresh), "null");
}

TEST(ElectrumRequestsTest, VerboseTransaction)
{
    // "vout" has two meanings here: inside an input it is the index of the output being spent, and
    // at the top level it is the list of outputs.
    const auto outcome = Answer<RequestTransactionVerboseMessage>(
        R"({"result": {"txid": "aa", "hash": "bb", "version": 2, "size": 100, "locktime": 0,
            "vin": [{"txid": "cc", "vout": 1, "sequence": 4294967295, "txinwitness": ["30", "02"]}],
            "vout": [{"value": 0.5, "n": 0, "scriptPubKey": {"hex": "0014", "type": "witness_v0_keyhash"}}],
            "hex": "0200"}})",
        kScriptHash);
    ASSERT_TRUE(std::holds_alternative<RequestTransactionVerboseMessage::ResultType>(outcome));
    const auto& transaction = std::get<RequestTransactionVerboseMessage::ResultType>(outcome);
    EXPECT_EQ(transaction.txid, "aa");
    ASSERT_EQ(transaction.vin.size(), 1u);
    EXPECT_EQ(transaction.vin[0].vout, 1);
    ASSERT_EQ(transaction.vout.size(), 1u);
    EXPECT_EQ(transaction.vout[0].scriptPubKey.type, "witness_v0_keyhash");
    // The answer has no "blockhash", as for a transaction not yet in a block; its absence must not
    // fail the request.
    EXPECT_FALSE(transaction.blockhash);
}

} // namespace electrum_requests_test
