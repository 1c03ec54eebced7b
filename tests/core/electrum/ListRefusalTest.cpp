/*
 * Holds a table of errors, each with the verdict expected of it, and turns every row into a
 * parameterised test case that hands the row's error to IsRefusedAsTooMany. The row's name becomes
 * part of the test's name, so a failure points straight at the wording that was misjudged.
 */
#include "electrum/ListRefusal.h"

#include "network/Error.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// Which errors are a server's refusal to list a script of too many entries: the words real servers
// answer with, beside errors that only look alike.
namespace list_refusal_test {

using kalvren::core::Error;

struct Row {
    const char* name;
    Error error;
    bool refused;
};

// GoogleTest finds this overload through Row's namespace, so it must stay beside Row; without it a
// failing parameter is printed as raw bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// Neither the code nor the opening words settle a verdict: code 1 with "Too many history entries"
// is a refusal, while code 1 with "Too many subscriptions on this connection" is not. Names must
// be unique and made of letters and digits, as GoogleTest requires of parameter names.
const Row kRows[] = {
    { "ElectrumXHistory", Error(1, "history too large"), true },
    // aiorpcx's text, its bracket left open.
    { "ElectrumXAnswerOverItsBytes", Error(-32600, "response too large (over 1,000,000 bytes"), true },
    { "ElectrsHistory", Error(1, "Too many history entries"), true },
    { "ElectrsUnspent", Error(1, "Too many unspent outputs"), true },
    { "OlderElectrsHistory",
        Error(1, "Too many history transactions (>500). Contact support to raise limits."), true },
    { "OlderElectrsUnspent",
        Error(1, "Too many unspent transaction outputs (>500). Contact support to raise limits."), true },
    // Limits of the connection, not of one script's lists.
    { "ElectrsSubscriptions", Error(1, "Too many subscriptions on this connection (limit: 100)"), false },
    { "ElectrsBatch", Error(1, "Too many elements in batch requests 30 max:20"), false },
    { "ElectrumXSessionCost", Error(-101, "excessive resource usage"), false },
    { "ElectrsWithoutGetMempool",
        Error(1, R"(unknown method blockchain.scripthash.get_mempool [String("ab")])"), false },
    { "UnknownMethod", Error(-32601, R"(unknown method "blockchain.scripthash.get_mempool")"), false },
    { "UnknownTransaction", Error(2, "daemon error: Transaction not found."), false },
    { "MalformedAnswer", Error(2, "Malformed JsonRpc answer;"), false },
    { "NoAnswer", Error(kalvren::core::Error::kNoAnswer, "timeout"), false },
    { "Abandoned", Error(kalvren::core::Error::kNoAnswer, "Abandoned"), false },
};

class ListRefusalTest : public ::testing::TestWithParam<Row> {};

TEST_P(ListRefusalTest, OnlyARefusalToListTooManyEntriesCounts)
{
    EXPECT_EQ(kalvren::electrum::IsRefusedAsTooMany(GetParam().error), GetParam().refused) << GetParam().error.message;
}

INSTANTIATE_TEST_SUITE_P(ServerErrors, ListRefusalTest, ::testing::ValuesIn(kRows),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace list_refusal_test
