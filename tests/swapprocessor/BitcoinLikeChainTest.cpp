#include "swapprocessor/BitcoinLikeChain.h"
#include "swapprocessor/SecretScan.h"

#include "bitcoin/Codecs.h"
#include "bitcoin/Script.h"
#include "crypto/Hashes.h"
#include "crypto/Hex.h"
#include "swaps/Swap.h"
#include "utils/Utils.h"

#include <gtest/gtest.h>

#include <vector>

namespace bitcoin_like_chain_test {

using namespace kalvren::swapprocessor::bitcoinlike;

using kalvren::bitcoin::Input;
using kalvren::bitcoin::OutPoint;
using kalvren::bitcoin::Output;
using kalvren::bitcoin::Script;
using kalvren::bitcoin::Transaction;
using kalvren::bitcoin::Witness;
using Bytes = std::vector<std::uint8_t>;

// The HTLC output of a funding is the one that pays the P2WSH address of the agreed script
// exactly the agreed amount, in satoshi as the bytes carry it: an output that pays it a satoshi
// less or more, or pays another script, is none, and the order of the outputs does not matter.
TEST(BitcoinLikeChainTest, TheHtlcOutputPaysTheAgreedAmountToTheHtlcScript)
{
    const std::string script = "6382012088a820" + std::string(64, 'a') + "8876a914" + std::string(40, 'b') + "67";
    const std::string other = "6382012088a820" + std::string(64, 'c') + "8876a914" + std::string(40, 'b') + "67";
    const Script htlc = Script::PayWitnessScriptHash(kalvren::crypto::Sha256(kalvren::crypto::DecodeHex(script)));
    const Script change = Script::PayWitnessKeyHash({});
    const struct {
        const char* name;
        std::vector<Output> outputs;
        std::optional<std::int64_t> index;
    } cases[] = {
        { "change first", { Output(50000000, change), Output(100000, htlc) }, 1 },
        { "a satoshi short", { Output(99999, htlc) }, std::nullopt },
        { "a satoshi more", { Output(100001, htlc) }, std::nullopt },
        { "a satoshi short, then the agreed amount", { Output(99999, htlc), Output(100000, htlc) }, 1 },
        { "the agreed amount to the script itself, not its P2WSH", { Output(100000, Script(kalvren::crypto::DecodeHex(script))) }, std::nullopt },
        { "another HTLC", { Output(100000, Script::PayWitnessScriptHash(kalvren::crypto::Sha256(kalvren::crypto::DecodeHex(other)))) }, std::nullopt },
        { "only change", { Output(100000, change) }, std::nullopt },
        { "no outputs", {}, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Transaction funding(2, {}, c.outputs, 0);
        EXPECT_EQ(OutputPayingExactly(funding, script, 100000), c.index);
    }
}

// A spend of the HTLC output shows the secret in whatever item of its witness it pushes it: a
// redeem built by another wallet than ours may order its items as it likes. An input spending
// another output, or an item that is not the secret, shows nothing; the case of the hashes does
// not matter.
TEST(BitcoinLikeChainTest, ASpendShowsTheSecretInAnyPushedItem)
{
    const std::string secret(64, 'a');
    const std::string hash = kalvren::utils::GenHtlcSecretHashHex256(secret);
    const std::string funding(64, 'f');
    const Bytes secretBytes = kalvren::crypto::DecodeHex(secret);
    const Bytes script = kalvren::crypto::DecodeHex("63a820" + hash);
    const Bytes signature = kalvren::crypto::DecodeHex("30440220");
    const Bytes key = kalvren::crypto::DecodeHex("02ab");
    const Bytes one { 0x01 };
    const auto spending = [](const std::string& txid, std::uint32_t vout, std::vector<Bytes> items) {
        Input input(OutPoint(*kalvren::bitcoin::DecodeHash(txid), vout), Script(), Input::kFinalSequence);
        input.SetWitness(Witness(std::move(items)));
        return input;
    };
    const struct {
        const char* name;
        std::vector<Input> inputs;
        std::string fundingTxid;
        std::string secretHash;
        bool shown;
    } cases[] = {
        { "our redeem's layout", { spending(funding, 1, { signature, key, secretBytes, one, script }) }, funding, hash, true },
        { "the secret first", { spending(funding, 1, { secretBytes, signature, key, one, script }) }, funding, hash, true },
        { "the secret last", { spending(funding, 1, { signature, key, one, script, secretBytes }) }, funding, hash, true },
        { "a second input", { spending(std::string(64, 'c'), 0, { { 0x00 } }), spending(funding, 1, { secretBytes }) }, funding, hash, true },
        { "the funding asked in capitals", { spending(funding, 1, { secretBytes }) }, std::string(64, 'F'), hash, true },
        { "the hash in capitals", { spending(funding, 1, { secretBytes }) }, funding, kalvren::utils::StdStringToUpper(hash), true },
        { "another output of the funding", { spending(funding, 0, { secretBytes }) }, funding, hash, false },
        { "another funding", { spending(std::string(64, 'c'), 1, { secretBytes }) }, funding, hash, false },
        { "a refund", { spending(funding, 1, { signature, key, {}, script }) }, funding, hash, false },
        { "no item is the secret", { spending(funding, 1, { signature, key, Bytes(32, 0xbb), one, script }) }, funding, hash, false },
        { "the hash itself", { spending(funding, 1, { kalvren::crypto::DecodeHex(hash) }) }, funding, hash, false },
        { "no witness", { spending(funding, 1, {}) }, funding, hash, false },
        { "a funding txid that is no hash", { spending(funding, 1, { secretBytes }) }, "ff", hash, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Transaction spend(2, c.inputs, { Output(1000, Script()) }, 0);
        const std::optional<std::string> shown = SecretShownBy(spend, c.fundingTxid, 1, c.secretHash);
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

} // namespace bitcoin_like_chain_test
