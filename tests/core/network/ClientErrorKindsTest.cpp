#include "electrum/SendTransactionMessage.h"
#include "ethereum/RequestBroadcastTransactionResult.h"

#include "network/Error.h"
#include "network/ReplySizeCap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

// What the clients make of their servers' error answers to a broadcast or a lookup: the words real
// servers and the nodes behind them answer with, each of the kind it says, beside words that only
// look alike. One table per client.
namespace client_error_kinds_test {

using kalvren::core::Error;
using Kind = Error::Kind;
using nlohmann::json;

struct Row {
    const char* name;
    // The answer's "error" member: an object, or a bare text as electrs sends.
    json error;
    Kind kind;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

json Coded(int code, const std::string& message) { return { { "code", code }, { "message", message } }; }

// The error with which `request` settles on an answer that holds `error`.
template <typename Request> Error ErrorOf(Request& request, const json& error)
{
    request.ProcessResponse(json { { "error", error } });
    try {
        // Settled already: the wait returns at once, on any thread.
        request.GetResult(std::chrono::milliseconds(0));
    } catch (const Error& settled) {
        return settled;
    }
    ADD_FAILURE() << "the answer did not fail the request";
    return {};
}

// A broadcast refused as ElectrumX and our test server word it: the node's reason, then the
// transaction quoted.
json Rejected(const std::string& reason)
{
    return Coded(1, "the transaction was rejected by network rules.\n\n" + reason + "\n[0200000001ab]");
}

const std::string kTxid = "3f8e2a8b0b6c2d8cb0c1aa31aa0b7e1f6c0c6a1f3b1f0d2c4e5a6b7c8d9e0f1a";

const Row kElectrumRows[] = {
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

class ElectrumServerErrorsTest : public ::testing::TestWithParam<Row> {};

TEST_P(ElectrumServerErrorsTest, AnErrorAnswerIsOfTheKindItsWordsSay)
{
    SendTransactionMessage request("0200000001ab");
    const Error error = ErrorOf(request, GetParam().error);
    EXPECT_EQ(error.kind, GetParam().kind) << error.code << " " << error.message;
}

INSTANTIATE_TEST_SUITE_P(ServerWords, ElectrumServerErrorsTest, ::testing::ValuesIn(kElectrumRows),
    [](const auto& info) { return std::string(info.param.name); });

// The codes the nodes refuse a transaction with: geth's for any of its pool, ganache's and anvil's.
constexpr std::int32_t kGeth = -32000;
constexpr std::int32_t kRejected = -32003;

const Row kEthereumRows[] = {
    { "GethNonce", Coded(kGeth, "nonce too low"), Kind::NonceTooLow },
    { "NewerGethNonce", Coded(kGeth, "nonce too low: address 0x9858EfFD232B4033E47d90003D41EC34EcaEda94, tx: 0 state: 1"),
        Kind::NonceTooLow },
    { "AnvilNonce", Coded(kRejected, "nonce too low"), Kind::NonceTooLow },
    { "GanacheNonce", Coded(kGeth, "the tx doesn't have the correct nonce. account has nonce of: 1 tx has nonce of: 0"),
        Kind::NonceTooLow },
    { "GethReplacement", Coded(kGeth, "replacement transaction underpriced"), Kind::ReplacementUnderpriced },
    { "AnvilReplacement", Coded(kRejected, "replacement transaction underpriced"), Kind::ReplacementUnderpriced },
    // ganache refuses a replacement (and the same transaction again) in geth's words for a price
    // below the pool's floor.
    { "GanacheReplacement", Coded(kRejected, "transaction underpriced"), Kind::ReplacementUnderpriced },
    { "GethBelowThePoolsFloor", Coded(kGeth, "transaction underpriced"), Kind::Refused },
    { "OlderGethBelowTheTip", Coded(kGeth, "transaction underpriced: tip needed 1, tip permitted 0"), Kind::Refused },
    { "GethKnown", Coded(kGeth, "already known"), Kind::AlreadyKnown },
    { "OlderGethKnown", Coded(kGeth, "known transaction: 0f2a4bb6ba3eb9cbfd3b8fb5fb9d5fdc6b0e6e0d0c7c6ab4d1a1b1f0e6fd6a11"),
        Kind::AlreadyKnown },
    { "AnvilKnown", Coded(kRejected, "transaction already imported"), Kind::AlreadyKnown },
    { "GethFunds", Coded(kGeth, "insufficient funds for gas * price + value"), Kind::InsufficientFunds },
    { "NewerGethFunds",
        Coded(kGeth,
            "insufficient funds for gas * price + value: address 0x9858EfFD232B4033E47d90003D41EC34EcaEda94 have 0 want "
            "21000000000000"),
        Kind::InsufficientFunds },
    { "AnvilFunds", Coded(kRejected, "Insufficient funds for gas * price + value"), Kind::InsufficientFunds },
    { "GethIntrinsicGas", Coded(kGeth, "intrinsic gas too low"), Kind::Refused },
    { "GethBlockGasLimit", Coded(kGeth, "exceeds block gas limit"), Kind::Refused },
    { "GanacheMiningStarted",
        Coded(kRejected,
            "transaction can't be replaced, mining has already started. (please open an issue with reproduction steps: "
            "https://github.com/trufflesuite/ganache/issues/new)"),
        Kind::Refused },
    { "GethHeader", Coded(kGeth, "header not found"), Kind::Refused },
    // The client's own codes are never the node's word.
    { "TooLargeAReply", Coded(2, kalvren::core::kReplyTooLargeText), Kind::None },
    { "NoAnswer", Coded(Error::kNoAnswer, "timeout"), Kind::None },
};

class EthereumNodeErrorsTest : public ::testing::TestWithParam<Row> {};

TEST_P(EthereumNodeErrorsTest, AnErrorAnswerIsOfTheKindItsWordsSay)
{
    kalvren::web3::RequestBroadcastTransactionResult request("0xf86b");
    const Error error = ErrorOf(request, GetParam().error);
    EXPECT_EQ(error.kind, GetParam().kind) << error.code << " " << error.message;
    EXPECT_EQ(error.Refused(), GetParam().kind != Kind::None) << error.message;
}

INSTANTIATE_TEST_SUITE_P(NodeWords, EthereumNodeErrorsTest, ::testing::ValuesIn(kEthereumRows),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace client_error_kinds_test
