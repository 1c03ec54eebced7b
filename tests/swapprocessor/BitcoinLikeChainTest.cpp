#include "swapprocessor/BitcoinLikeChain.h"

#include "swaps/Swap.h"
#include "utils/Utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace bitcoin_like_chain_test {

using namespace kalvren::swapprocessor::bitcoinlike;

// A server's output value in whole coins becomes the exact number of satoshi it stands for.
TEST(BitcoinLikeChainTest, OutputValuesBecomeExactSatoshi)
{
    const struct {
        double value;
        std::optional<std::uint64_t> satoshi;
    } cases[] = {
        { 0.001, 100000 }, // cut off, 0.001 * 1e8 would be 99999
        { 0.29, 29000000 },
        { 0.00000001, 1 },
        { 0, 0 },
        { 20999999.99999999, 2099999999999999 },
        { 21000000, 2100000000000000 },
        { -0.00000001, std::nullopt },
        { 1e300, std::nullopt },
        { std::numeric_limits<double>::quiet_NaN(), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto units = BaseUnitsOf(c.value, 8);
        ASSERT_EQ(units.has_value(), c.satoshi.has_value());
        if (units) {
            EXPECT_EQ(*units, *c.satoshi);
        }
    }
}

// The HTLC output of a funding is the one that pays the HTLC address alone exactly the agreed
// amount; an output that pays it a satoshi less, or pays it together with another address, is
// none, and neither the order of the outputs nor the letter case of the address matters.
TEST(BitcoinLikeChainTest, TheHtlcOutputPaysTheAgreedAmountToTheHtlcAlone)
{
    using kalvren::electrum::transaction_verbose::TransactionVerbose;
    using kalvren::electrum::transaction_verbose::Vout;
    const std::string htlc = "bcrt1qhtlc";
    const std::string change = "bcrt1qchange";
    const auto output = [](double value, std::vector<std::string> addresses) {
        Vout out;
        out.value = value;
        out.scriptPubKey.addresses = std::move(addresses);
        return out;
    };
    const struct {
        const char* name;
        std::vector<Vout> outputs;
        std::optional<std::int64_t> index;
    } cases[] = {
        { "change first", { output(0.5, { change }), output(0.001, { htlc }) }, 1 },
        { "the address in capitals", { output(0.001, { "BCRT1QHTLC" }) }, 0 },
        { "a satoshi short", { output(0.00099999, { htlc }) }, std::nullopt },
        { "a satoshi short, then the agreed amount", { output(0.00099999, { htlc }), output(0.001, { htlc }) }, 1 },
        { "shared with another address", { output(0.001, { htlc, change }) }, std::nullopt },
        { "only change", { output(0.001, { change }) }, std::nullopt },
        { "no outputs", {}, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransactionVerbose funding;
        funding.vout = c.outputs;
        EXPECT_EQ(OutputPayingExactly(funding, htlc, 100000, 8), c.index);
    }
}

// A spend of the HTLC output shows the secret in whatever item of its witness it pushes it: a
// redeem built by another wallet than ours may order its items as it likes. An input spending
// another output, or an item that is not the secret, shows nothing; the case of the hashes does
// not matter.
TEST(BitcoinLikeChainTest, ASpendShowsTheSecretInAnyPushedItem)
{
    using kalvren::electrum::transaction_verbose::TransactionVerbose;
    using kalvren::electrum::transaction_verbose::Vin;
    const std::string secret(64, 'a');
    const std::string hash = kalvren::utils::GenHtlcSecretHashHex256(secret);
    const std::string funding(64, 'f');
    const std::string script = "63a820" + hash;
    const auto spending = [](std::string txid, std::int64_t vout, std::vector<std::string> items) {
        Vin input;
        input.txid = std::move(txid);
        input.vout = vout;
        input.txinwitness = std::move(items);
        return input;
    };
    const struct {
        const char* name;
        std::vector<Vin> inputs;
        std::string secretHash;
        bool shown;
    } cases[] = {
        { "our redeem's layout", { spending(funding, 1, { "30440220", "02ab", secret, "01", script }) }, hash, true },
        { "the secret first", { spending(funding, 1, { secret, "30440220", "02ab", "01", script }) }, hash, true },
        { "the secret last", { spending(funding, 1, { "30440220", "02ab", "01", script, secret }) }, hash, true },
        { "a second input", { spending(std::string(64, 'c'), 0, { "00" }), spending(funding, 1, { secret }) }, hash, true },
        { "the funding in capitals", { spending(std::string(64, 'F'), 1, { secret }) }, hash, true },
        { "the hash in capitals", { spending(funding, 1, { secret }) }, kalvren::utils::StdStringToUpper(hash), true },
        { "another output of the funding", { spending(funding, 0, { secret }) }, hash, false },
        { "another funding", { spending(std::string(64, 'c'), 1, { secret }) }, hash, false },
        { "a refund", { spending(funding, 1, { "30440220", "02ab", "", script }) }, hash, false },
        { "no item is the secret", { spending(funding, 1, { "30440220", "02ab", std::string(64, 'b'), "01", script }) }, hash, false },
        { "the hash itself", { spending(funding, 1, { hash }) }, hash, false },
        { "no witness", { [&] { Vin input; input.txid = funding; input.vout = 1; return input; }() }, hash, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransactionVerbose spend;
        spend.vin = c.inputs;
        const std::optional<std::string> shown = SecretShownBy(spend, funding, 1, c.secretHash);
        ASSERT_EQ(shown.has_value(), c.shown);
        if (shown) {
            EXPECT_EQ(*shown, secret);
        }
    }
}

// Only a note that holds the signed transaction is sent again; notes of the plain form
// ({"hash"}), as stored swaps hold them, name nothing to send.
TEST(BitcoinLikeChainTest, OnlyTheNewestNoteWithARawTransactionIsTakenUp)
{
    kalvren::peertopeer::Swap swap;
    EXPECT_FALSE(LastSigned(swap, "alpha", "fund"));
    swap.AppendTxInfo("alpha", "fund", { { "hash", "aa" } });
    EXPECT_FALSE(LastSigned(swap, "alpha", "fund"));
    RecordSigned(swap, "alpha", "fund", SignedTransaction { "bb", "0200", 0, {}, {}, {} });
    const auto found = LastSigned(swap, "alpha", "fund");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->hash, "bb");
    EXPECT_EQ(found->raw, "0200");
    EXPECT_EQ(found->vout, 0);
    EXPECT_EQ(swap.GetLastTxInfo("alpha", "fund")->at("hash"), "bb") << "the hash stays where readers look";
    EXPECT_FALSE(LastSigned(swap, "beta", "fund"));
    EXPECT_FALSE(LastSigned(swap, "alpha", "refund"));
    swap.AppendTxInfo("alpha", "fund", { { "hash", "cc" }, { "raw", "" } });
    EXPECT_FALSE(LastSigned(swap, "alpha", "fund")) << "the newest note decides";
}

// A refusal is read from the node's reason as servers pass it on. Only a spent or missing input
// means "never mined as it stands": a conflict with a transaction still waiting in the mempool,
// or no answer at all, says nothing of the sort.
TEST(BitcoinLikeChainTest, ARefusalIsReadFromTheNodesReason)
{
    const struct {
        const char* message;
        Refusal refusal;
    } cases[] = {
        { "the transaction was rejected by network rules.\n\nbad-txns-inputs-missingorspent\n[0200]", Refusal::InputsGone },
        { "sendrawtransaction RPC error: {\"code\":-25,\"message\":\"bad-txns-inputs-missingorspent\"}", Refusal::InputsGone },
        { "the transaction was rejected by network rules.\n\nMissing inputs\n[0200]", Refusal::InputsGone },
        { "the transaction was rejected by network rules.\n\nmissing-inputs\n[0200]", Refusal::InputsGone },
        { "the transaction was rejected by network rules.\n\nnon-final\n[0200]", Refusal::NotFinalYet },
        { "the transaction was rejected by network rules.\n\ntxn-mempool-conflict\n[0200]", Refusal::Other },
        { "the transaction was rejected by network rules.\n\nmin relay fee not met\n[0200]", Refusal::Other },
        { "timeout", Refusal::Other },
    };
    for (const auto& c : cases)
        EXPECT_EQ(RefusalOf(kalvren::core::Error(1, c.message)), c.refusal) << c.message;
}

} // namespace bitcoin_like_chain_test
