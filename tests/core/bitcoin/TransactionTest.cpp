#include "bitcoin/Script.h"
#include "bitcoin/Transaction.h"

#include <gtest/gtest.h>

namespace transaction_test {

using namespace kalvren::bitcoin;
using Bytes = std::vector<std::uint8_t>;

Transaction Spend(std::vector<OutPoint> spent, std::vector<std::uint64_t> values)
{
    Transaction transaction;
    for (const auto& outPoint : spent)
        transaction.AddInput(Input(outPoint, Script(), Input::kFinalSequence));
    for (std::uint64_t value : values)
        transaction.AddOutput(Output(value, Script::PayWitnessKeyHash({})));
    return transaction;
}

TEST(TransactionTest, ValidityIsTheContextFreeConsensusCheck)
{
    kalvren::crypto::Hash256 a {}, b {};
    a.fill(0xaa);
    b.fill(0xbb);
    const std::uint64_t max = Transaction::kMaxMoney;
    struct Case {
        const char* name;
        Transaction transaction;
        bool valid;
    };
    const Case cases[] = {
        { "plain", Spend({ { a, 0 }, { a, 1 }, { b, 0 } }, { 1, 2 }), true },
        { "all the money", Spend({ { a, 0 } }, { max }), true },
        { "no inputs", Spend({}, { 1 }), false },
        { "no outputs", Spend({ { a, 0 } }, {}), false },
        { "same outpoint twice", Spend({ { a, 0 }, { a, 0 } }, { 1 }), false },
        { "coinbase outpoint", Spend({ { {}, 0xffffffff } }, { 1 }), false },
        { "output above the money supply", Spend({ { a, 0 } }, { max + 1 }), false },
        { "outputs together above it", Spend({ { a, 0 } }, { max, 1 }), false },
        { "sum wrapping around 2^64", Spend({ { a, 0 } }, { max, ~0ull - max + 1 }), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.transaction.IsValid(), c.valid) << c.name;
}

TEST(TransactionTest, WitnessCountsAQuarterInTheVirtualSize)
{
    kalvren::crypto::Hash256 a {};
    a.fill(0xaa);
    Transaction transaction = Spend({ { a, 0 } }, { 1000 });
    const std::size_t legacy = transaction.SerializedSize(false);
    EXPECT_EQ(transaction.SerializedSize(true), legacy); // no witness: no segwit form
    EXPECT_EQ(transaction.VirtualSize(), legacy);
    EXPECT_EQ(transaction.Hash(), transaction.WitnessHash());

    transaction.GetInputs()[0].SetWitness(Witness({ Bytes(72, 1), Bytes(33, 2) }));
    const std::size_t witnessBytes = 2 + 1 + 1 + 72 + 1 + 33;
    EXPECT_EQ(transaction.SerializedSize(true), legacy + witnessBytes);
    EXPECT_EQ(transaction.Weight(), legacy * 4 + witnessBytes);
    EXPECT_EQ(transaction.VirtualSize(), legacy + (witnessBytes + 3) / 4);
    EXPECT_NE(transaction.Hash(), transaction.WitnessHash());
}

} // namespace transaction_test
