/*
 * Feeds error answers to a SendTransactionMessage and checks which Error::Kind the failed request
 * reports. Each table row holds the "error" member as a server would send it; the test wraps it
 * into an answer, passes it to ProcessResponse, and then catches the Error that GetResult throws.
 * Small helpers build the object form with a code and a message, while bare texts are written as
 * plain JSON strings. The whole path from answer to thrown error is covered, not just the matching
 * of words.
 */
#include "electrum/SendTransactionMessage.h"

#include "network/Error.h"

#include <gtest/gtest.h>

#include <future>
#include <ostream>
#include <string>

// What the Electrum client makes of its servers' error answers: the words real servers and the
// nodes behind them answer with, each of the kind it says, beside words that only look alike.
namespace server_errors_test {

using kalvren::core::Error;
using Kind = Error::Kind;
using nlohmann::json;
using namespace std::chrono_literals;

// One answer and the kind expected of it. The name ends up in the test's name, so it must be
// unique and hold only letters and digits.
struct Row {
    const char* name;
    // The answer's "error" member: an object, or a bare text as electrs sends.
    json error;
    Kind kind;
};

// Lets GoogleTest print a failing row by its name; it is found through Row's namespace and has to
// stay in it.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// A broadcast refused as ElectrumX and our test server word it: the node's reason, then the
// transaction quoted.
json Rejected(const std::string& reason)
{
    // The reason sits in the middle of the message, so a match on the whole text or on its start
    // would miss it. Rejected("non-final") yields code 1 and "the transaction was rejected by
    // network rules.", an empty line, "non-final", and "[0200000001ab]" on a line of its own.
    return { { "code", 1 }, { "message", "the transaction was rejected by network rules.\n\n" + reason + "\n[0200000001ab]" } };
}

// A braced list of pairs that each start with a string becomes a JSON object, here with the
// members "code" and "message".
json Coded(int code, const std::string& message) { return { { "code", code }, { "message", message } }; }

// Fills the place of a transaction id inside the longer messages. It must be defined above kRows,
// whose initialisation reads it, since objects of one file are initialised in the order they are
// written.
const std::string kTxid = "3f8e2a8b0b6c2d8cb0c1aa31aa0b7e1f6c0c6a1f3b1f0d2c4e5a6b7c8d9e0f1a";

// The words decide, not the code: code 2 appears under InputsSpent, Conflict, NotFinal and others.
// Several rows differ by little and guard against matching too loosely:
// "bad-txns-inputs-missingorspent" is InputsSpent but "bad-txns-inputs-spent" is Conflict, and
// "Transaction not found." is UnknownTransaction but "method not found" is Refused. When a new
// wording is added, rows with similar text show whether it takes answers away from another kind.
const Row kRows[] = {
    { "ElectrumXSpentInput", Rejected("bad-txns-inputs-missingorspent"), Kind::InputsSpent },
    { "ElectrsSpentInput", Coded(2, "bad-txns-inputs-missingorspent"), Kind::InputsSpent },
    { "EsploraSpentInput", json("sendrawtransaction RPC error: {\"code\":-25,\"message\":\"bad-txns-inputs-missingorspent\"}"),
        Kind::InputsSpent },
    { "OlderBitcoindMissingInputs", Rejected("Missing inputs"), Kind::InputsSpent },
    { "OlderBitcoindMissingInputsReason", Rejected("missing-inputs"), Kind::InputsSpent },
    // An input a transaction waiting in the mempool spends: that one may still leave it.
    { "ElectrumXMempoolConflict", Rejected("txn-mempool-conflict"), Kind::Conflict },
    { "ElectrsMempoolConflict", Coded(2, "txn-mempool-conflict"), Kind::Conflict },
    { "BcoinDoubleSpend",
        Rejected("Verification failure: bad-txns-inputs-spent (code=duplicate score=0 hash=" + kTxid + ")"), Kind::Conflict },
    { "BitcoindReplacementFeeRate",
        Rejected("insufficient fee, rejecting replacement " + kTxid
            + "; new feerate 0.00001000 BTC/kvB <= old feerate 0.00002000 BTC/kvB"),
        Kind::ReplacementUnderpriced },
    { "ElectrsReplacementFee",
        Coded(2, "insufficient fee, rejecting replacement " + kTxid + ", less fees than conflicting txs; 0.00001 < 0.00002"),
        Kind::ReplacementUnderpriced },
    { "TestServerReplacement", Rejected("insufficient fee, rejecting replacement " + kTxid), Kind::ReplacementUnderpriced },
    { "ElectrumXNonFinal", Rejected("non-final"), Kind::NotFinal },
    { "ElectrsNonFinal", Coded(2, "non-final"), Kind::NotFinal },
    { "RelativeLockTime", Rejected("non-BIP68-final"), Kind::NotFinal },
    // A lock time the spend itself gets wrong is never to be valid.
    { "LockTimeBelowTheScripts",
        Rejected("non-mandatory-script-verify-flag (Locktime requirement not satisfied)"), Kind::Refused },
    { "InTheMempool", Rejected("txn-already-in-mempool"), Kind::AlreadyKnown },
    { "TestServerMined", Rejected("txn-already-known"), Kind::AlreadyKnown },
    { "OlderBitcoindMined", Coded(2, "Transaction already in block chain"), Kind::AlreadyKnown },
    { "BitcoindMined", Coded(2, "Transaction outputs already in utxo set"), Kind::AlreadyKnown },
    { "MinRelayFee", Rejected("min relay fee not met, 100 < 141"), Kind::Refused },
    { "MempoolMinFee", Rejected("mempool min fee not met, 110 < 111"), Kind::Refused },
    { "SpendsWhatItReplaces", Rejected("bad-txns-spends-conflicting-tx"), Kind::Refused },
    { "BcoinUnknownTransaction", Coded(2, "daemon error: Transaction not found."), Kind::UnknownTransaction },
    { "ElectrumXUnknownTransaction",
        Coded(2, "daemon error: DaemonError({'code': -5, 'message': 'No such mempool or blockchain transaction. Use "
                 "gettransaction for wallet transactions.'})"),
        Kind::UnknownTransaction },
    { "ElectrsUnknownTransaction",
        Coded(2, "No such mempool transaction. Use -txindex or provide a block hash to enable blockchain transaction "
                 "queries. Use gettransaction for wallet transactions."),
        Kind::UnknownTransaction },
    { "ElectrsWithoutTheMethod", Coded(-32601, "method not found"), Kind::Refused },
    { "ElectrumXHistory", Coded(1, "history too large"), Kind::TooMany },
    // aiorpcx's text, its bracket left open.
    { "ElectrumXAnswerOverItsBytes", Coded(-32600, "response too large (over 1,000,000 bytes"), Kind::TooMany },
    { "ElectrsHistory", json("Too many history entries"), Kind::TooMany },
    { "ElectrsUnspent", json("Too many unspent outputs"), Kind::TooMany },
    { "ElectrsPopular", json("Too popular"), Kind::TooMany },
    { "OlderElectrsHistory", json("Too many history transactions (>500). Contact support to raise limits."), Kind::TooMany },
    { "OlderElectrsUnspent", json("Too many unspent transaction outputs (>500). Contact support to raise limits."),
        Kind::TooMany },
    // Limits of the connection, not of one script's lists.
    { "ElectrsSubscriptions", json("Too many subscriptions on this connection (limit: 100)"), Kind::Refused },
    { "ElectrsBatch", json("Too many elements in batch requests 30 max:20"), Kind::Refused },
    { "ElectrumXSessionCost", Coded(-101, "excessive resource usage"), Kind::Refused },
    { "ElectrsWithoutGetMempool", json(R"(unknown method blockchain.scripthash.get_mempool [String("ab")])"), Kind::Refused },
    { "UnknownMethod", Coded(-32601, R"(unknown method "blockchain.scripthash.get_mempool")"), Kind::Refused },
    // Not the server's word.
    { "MalformedAnswer", json(42), Kind::None },
    { "NoAnswer", Coded(Error::kNoAnswer, "timeout"), Kind::None },
    { "Abandoned", Coded(Error::kNoAnswer, "abandoned"), Kind::None },
};

class ServerErrorsTest : public ::testing::TestWithParam<Row> {};

TEST_P(ServerErrorsTest, AnErrorAnswerIsOfTheKindItsWordsSay)
{
    auto request = std::make_shared<SendTransactionMessage>("0200000001ab");
    // The answer is delivered before anyone waits for the result, so the short wait below does not
    // race with it. The braces make an object with the single member "error".
    request->ProcessResponse(json { { "error", GetParam().error } });
    // GetResult runs on a thread of its own, and get() blocks until that thread is done. An
    // exception of another type is not caught inside; the future carries it over and get() throws
    // it here, failing the test.
    const Error error = std::async(std::launch::async, [&] {
        try {
            request->GetResult(20ms);
        } catch (const Error& error) {
            return error;
        }
        // Reached only if GetResult returned normally, meaning the error answer did not fail the
        // request.
        return Error();
    }).get();
    EXPECT_EQ(error.kind, GetParam().kind) << error.code << " " << error.message;
    // Needed beside the check of the kind: the rows expecting Kind::None must also show that an
    // error was really thrown, which the kind by itself may not tell.
    EXPECT_NE(error.message, "") << "the answer must fail the request";
}

INSTANTIATE_TEST_SUITE_P(ServerWords, ServerErrorsTest, ::testing::ValuesIn(kRows),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace server_errors_test
