#include "ethereum/RequestBroadcastTransactionResult.h"

#include "network/Error.h"
#include "network/ReplySizeCap.h"

#include <gtest/gtest.h>

#include <future>
#include <ostream>
#include <string>

// What the Ethereum client makes of the node's error answers to a broadcast: the words geth,
// ganache and anvil answer with, each of the kind it says, beside words that only look alike.
namespace node_errors_test {

using kalvren::core::Error;
using Kind = Error::Kind;
using nlohmann::json;
using namespace std::chrono_literals;

struct Row {
    const char* name;
    std::int32_t code;
    std::string message;
    Kind kind;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// The codes the nodes refuse a transaction with: geth's for any of its pool, ganache's and anvil's.
constexpr std::int32_t kGeth = -32000;
constexpr std::int32_t kRejected = -32003;

const Row kRows[] = {
    { "GethNonce", kGeth, "nonce too low", Kind::NonceTooLow },
    { "NewerGethNonce", kGeth, "nonce too low: address 0x9858EfFD232B4033E47d90003D41EC34EcaEda94, tx: 0 state: 1",
        Kind::NonceTooLow },
    { "AnvilNonce", kRejected, "nonce too low", Kind::NonceTooLow },
    { "GanacheNonce", kGeth, "the tx doesn't have the correct nonce. account has nonce of: 1 tx has nonce of: 0",
        Kind::NonceTooLow },
    { "GethReplacement", kGeth, "replacement transaction underpriced", Kind::ReplacementUnderpriced },
    { "AnvilReplacement", kRejected, "replacement transaction underpriced", Kind::ReplacementUnderpriced },
    // ganache refuses a replacement (and the same transaction again) in geth's words for a price
    // below the pool's floor.
    { "GanacheReplacement", kRejected, "transaction underpriced", Kind::ReplacementUnderpriced },
    { "GethBelowThePoolsFloor", kGeth, "transaction underpriced", Kind::Refused },
    { "OlderGethBelowTheTip", kGeth, "transaction underpriced: tip needed 1, tip permitted 0", Kind::Refused },
    { "GethKnown", kGeth, "already known", Kind::AlreadyKnown },
    { "OlderGethKnown", kGeth, "known transaction: 0f2a4bb6ba3eb9cbfd3b8fb5fb9d5fdc6b0e6e0d0c7c6ab4d1a1b1f0e6fd6a11",
        Kind::AlreadyKnown },
    { "AnvilKnown", kRejected, "transaction already imported", Kind::AlreadyKnown },
    { "GethFunds", kGeth, "insufficient funds for gas * price + value", Kind::InsufficientFunds },
    { "NewerGethFunds", kGeth,
        "insufficient funds for gas * price + value: address 0x9858EfFD232B4033E47d90003D41EC34EcaEda94 have 0 want "
        "21000000000000",
        Kind::InsufficientFunds },
    { "AnvilFunds", kRejected, "Insufficient funds for gas * price + value", Kind::InsufficientFunds },
    { "GethIntrinsicGas", kGeth, "intrinsic gas too low", Kind::Refused },
    { "GethBlockGasLimit", kGeth, "exceeds block gas limit", Kind::Refused },
    { "GanacheMiningStarted", kRejected,
        "transaction can't be replaced, mining has already started. (please open an issue with reproduction steps: "
        "https://github.com/trufflesuite/ganache/issues/new)",
        Kind::Refused },
    { "GethHeader", kGeth, "header not found", Kind::Refused },
    // The client's own codes are never the node's word.
    { "TooLargeAReply", 2, kalvren::core::kReplyTooLargeText, Kind::None },
    { "NoAnswer", Error::kNoAnswer, "timeout", Kind::None },
};

class NodeErrorsTest : public ::testing::TestWithParam<Row> {};

TEST_P(NodeErrorsTest, AnErrorAnswerIsOfTheKindItsWordsSay)
{
    const Row& row = GetParam();
    auto request = std::make_shared<kalvren::web3::RequestBroadcastTransactionResult>("0xf86b");
    request->ProcessResponse(json { { "error", { { "code", row.code }, { "message", row.message } } } });
    const Error error = std::async(std::launch::async, [&] {
        try {
            request->GetResult(20ms);
        } catch (const Error& error) {
            return error;
        }
        return Error();
    }).get();
    EXPECT_EQ(error.code, row.code);
    EXPECT_EQ(error.kind, row.kind) << error.message;
    EXPECT_EQ(error.Refused(), row.kind != Kind::None) << error.message;
}

INSTANTIATE_TEST_SUITE_P(NodeWords, NodeErrorsTest, ::testing::ValuesIn(kRows),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace node_errors_test
