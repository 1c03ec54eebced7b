/*
 * Checks a Bitcoin account on both networks against keys made from one fixed seed and against
 * outputs that exist on no chain. The fixture seeds the KeyGenerator singleton once, then gives
 * each test new accounts with a null observer. Send tests go through Build, which fills in
 * address, amount, balance, fee and outputs, waits for the future and returns the result, so
 * failures are read from its error text. Expected scripts, hashes and addresses are put together
 * from the lower-level codecs, not taken from the account under test. The fee estimate tests need
 * neither keys nor accounts and stand outside the fixture.
 */
#include "accounts/BitcoinAccount.h"
#include "accounts/BitcoinFeeEstimate.h"

#include "bitcoin/Codecs.h"
#include "bitcoin/Destination.h"
#include "bitcoin/PaymentAddress.h"
#include "crypto/Hashes.h"
#include "crypto/Hex.h"
#include "currency/ChainTable.h"
#include "currency/CurrencyCatalogue.h"
#include "electrum/ScriptHash.h"
#include "keys/KeyGenerator.h"
#include "keys/SegwitAddr.h"
#include "network/Error.h"
#include "support/ExpectThrow.h"
#include "common/ThreadPool.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

// The account without a server: identity, fee records, address checks and the fee loop of a
// send built from data the caller hands in, so that no request is needed.
namespace bitcoin_account_test {

using kalvren::BitcoinAccount;
using kalvren::BtcUtxoWithType;
using kalvren::KeyGenerator;
using kalvren::test::ExpectThrowWithText;
using namespace kalvren::bitcoin;
using Params = BitcoinAccount::SendBuildParams;
using kalvren::crypto::Hash160;

constexpr std::uint64_t kRate = 10000; // satoshi per 1000 virtual bytes

const kalvren::core::api::CurrencyUnit& Btc() { return *kalvren::core::GetCurrencyUnitFromCode("BTC"); }

// The program is one byte repeated, so each fill gives a different address with a valid checksum.
// The defaults form a key-hash address on the test network; 32 bytes with version 0 make a
// script-hash address, and version 1 a form the account refuses to pay.
std::string WitnessAddressOf(std::uint8_t fill, const std::string& prefix = "tb", std::size_t size = 20, int version = 0)
{
    return segwit_addr::encode(prefix, version, std::vector<std::uint8_t>(size, fill));
}

// The hash is one digit repeated 64 times, so two outputs with the same digit carry the same hash.
// Tests that select among several outputs therefore pass different digits. A digit outside hex,
// such as 'x', makes a hash that cannot be decoded.
BtcUtxoWithType Utxo(std::int64_t value, char hashDigit = 'a', TxoutType type = TxoutType::WITNESS_V0_KEYHASH)
{
    return { 0, value, std::string(64, hashDigit), 1, type };
}

class BitcoinAccountTest : public ::testing::Test {
protected:
    // Runs once before the first test of this fixture. The entropy is constant, so keys and
    // addresses are the same in each run, and the accounts and the tests read them from the same
    // singleton.
    static void SetUpTestSuite() { ASSERT_TRUE(KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x42))); }

    // A send with every input given, on the test network.
    BitcoinAccount::SendBuildResult Build(const std::string& amount, std::vector<BtcUtxoWithType> utxos,
        bool sendAll = false, std::optional<std::int64_t> balance = std::nullopt, std::uint64_t rate = kRate,
        const std::string& address = WitnessAddressOf(7))
    {
        Params params;
        params.address = address;
        params.amount = amount;
        params.send_all = sendAll;
        // Must be taken before the outputs are moved into params further down; after the move the
        // vector can no longer be relied on to hold them.
        const std::int64_t sum = std::accumulate(utxos.begin(), utxos.end(), std::int64_t { 0 },
            [](std::int64_t total, const BtcUtxoWithType& u) { return total + u.value; });
        // Without an explicit balance the account appears to own exactly the outputs handed in.
        // SendingEverythingLeavesNoChange passes another figure to make the two disagree.
        params.balance = kalvren::core::api::Balance { uint256_t(balance.value_or(sum)), 0 };
        kalvren::core::FeeInfo fee;
        fee.SetEstimateFee(rate);
        params.fee_info = fee;
        params.utxos = std::move(utxos);
        // Two kinds of failure leave here differently: an address of no known form throws out of
        // the call itself, while later failures arrive as error and error_text in the result of
        // get().
        return testnet.BuildTransactionForSend(params).get();
    }

    // The least fee the finished transaction may carry, rounded up to a whole satoshi. For 141
    // virtual bytes at kRate it is (1410000 + 999) / 1000 = 1410. The rounding only shows at a
    // rate that is no multiple of 1000: at 1500 the same size costs 211.5, which becomes 212.
    static std::uint64_t FeeAtRate(const Transaction& transaction)
    {
        return (transaction.VirtualSize() * kRate + 999) / 1000;
    }

    // Built straight from the public key hash, so that a change output can be compared with a
    // script the account did not supply itself.
    Script OwnScript() const
    {
        const auto hash = KeyGenerator::Instance().GetPublicKeyHash(testnet.GetDerivationPath());
        Hash160 keyHash;
        // std::copy checks no bounds, so this relies on the key hash being no longer than the 20
        // bytes of a Hash160. The identity test pins that length as 40 hex digits.
        std::copy(hash.begin(), hash.end(), keyHash.begin());
        return Script::PayWitnessKeyHash(keyHash);
    }

    // Declared ahead of the accounts that are given it. Members are built in this order and
    // destroyed in reverse, so the pool is there before the accounts and outlives them.
    thread_pool pool { 2 };
    // The flag picks the test network. The null observer makes anything that needs a server fail
    // with a text, which the test without an observer depends on.
    BitcoinAccount testnet { Btc(), true, nullptr, pool };
    BitcoinAccount mainnet { Btc(), false, nullptr, pool };
};

TEST_F(BitcoinAccountTest, IdentityFollowsTheNetworkAndTheKeyGenerator)
{
    const auto& keys = KeyGenerator::Instance();
    EXPECT_EQ(testnet.GetKind(), kalvren::core::chains::AccountKind::Bitcoin);
    // The networks differ in the second number of the path, 1' against 0', so the same seed gives
    // them different keys and not merely different address prefixes.
    EXPECT_EQ(testnet.GetDerivationPath(), "/84'/1'/0'/0/0");
    EXPECT_EQ(mainnet.GetDerivationPath(), "/84'/0'/0'/0/0");
    EXPECT_EQ(testnet.GetAddress(), segwit_addr::encode("tb", 0, keys.GetPublicKeyHash("/84'/1'/0'/0/0")));
    EXPECT_EQ(mainnet.GetAddress(), segwit_addr::encode("bc", 0, keys.GetPublicKeyHash("/84'/0'/0'/0/0")));
    // rfind with position 0 tests for a prefix without searching further. The q after the
    // separator is how Bech32 writes witness version 0.
    EXPECT_EQ(testnet.GetAddress().rfind("tb1q", 0), 0u);
    EXPECT_EQ(testnet.GetHtlcCompatibleAddress(), kalvren::crypto::EncodeHex(keys.GetPublicKeyHash("/84'/1'/0'/0/0")));
    EXPECT_EQ(testnet.GetHtlcCompatibleAddress().size(), 40u);
}

TEST_F(BitcoinAccountTest, ScriptHashesAreDigestsOfTheOwnScripts)
{
    const Script witness = OwnScript();
    const auto digest = testnet.GetWitnessScriptHash(false);
    // Reversed and in hex it is the Electrum name of the script.
    EXPECT_EQ(kalvren::crypto::EncodeHex(std::vector<std::uint8_t>(digest.rbegin(), digest.rend())),
        kalvren::electrum::ScriptHashOf(witness.GetBytes()));
    // Passing true hashes what Serialize(true) yields instead of the bare script bytes. The two
    // digests are not interchangeable: only the bare one, reversed, is the name Electrum knows the
    // script by.
    const auto withLength = kalvren::crypto::Sha256(witness.Serialize(true));
    EXPECT_EQ(testnet.GetWitnessScriptHash(true), std::vector<std::uint8_t>(withLength.begin(), withLength.end()));

    const auto keyHash = KeyGenerator::Instance().GetPublicKeyHash(testnet.GetDerivationPath());
    Hash160 hash;
    std::copy(keyHash.begin(), keyHash.end(), hash.begin());
    // The same key hash wrapped in the older pay-to-public-key-hash script. One key thus has two
    // script hashes, and outputs paid to one are not found under the other.
    const auto legacy = kalvren::crypto::Sha256(Script::PayKeyHash(hash).GetBytes());
    EXPECT_EQ(testnet.GetScriptHash(false), std::vector<std::uint8_t>(legacy.begin(), legacy.end()));

    // These static forms recover the key hash from the address text, so they need no account and
    // take addresses of either network.
    EXPECT_EQ(BitcoinAccount::GetWitnessScriptHashFromP2wpkhAddress(testnet.GetAddress(), false), digest);
    EXPECT_EQ(BitcoinAccount::GetScriptHashFromP2wpkhAddress(mainnet.GetAddress(), false), mainnet.GetScriptHash(false));
    // A version 1 program, a version 0 program of 32 bytes, plain text and an empty text: none
    // holds a 20-byte key hash. The answer is an empty vector and not an exception, so a caller
    // has to test for it.
    for (const std::string& other : { WitnessAddressOf(1, "tb", 32, 1), WitnessAddressOf(1, "bc", 32, 0),
             std::string("not an address"), std::string() }) {
        EXPECT_TRUE(BitcoinAccount::GetWitnessScriptHashFromP2wpkhAddress(other, false).empty()) << other;
        EXPECT_TRUE(BitcoinAccount::GetScriptHashFromP2wpkhAddress(other, false).empty()) << other;
    }
}

TEST(BitcoinFeeEstimateTest, FeesAreTheEstimateTimesTheFactorsTruncated)
{
    // The estimate is in whole coins per 1000 bytes and the fees in satoshi. In the last row
    // 0.00001234 is 1234 satoshi; 1234 * 0.235 is 289.99 and gives 289, 1234 * 0.325 is 401.05 and
    // gives 401. Rounding to nearest would give 290 for the fund fee.
    const struct {
        const char* estimate;
        unsigned estimateFee, fund, spend;
    } cases[] = {
        // The fund factor lies just below 0.235 and the spend factor just above 0.325.
        { "1e-05", 1000, 234, 325 },
        { "0.0002", 20000, 4699, 6500 },
        { "0.00001234", 1234, 289, 401 },
    };
    for (const auto& c : cases) {
        const auto fee = kalvren::FeeInfoFromEstimate(c.estimate, Btc());
        EXPECT_EQ(fee.GetEstimateFee(), c.estimateFee) << c.estimate;
        EXPECT_EQ(fee.GetDeployFee(), 0u) << c.estimate;
        EXPECT_EQ(fee.GetFundFee(), c.fund) << c.estimate;
        EXPECT_EQ(fee.GetRefundFee(), c.spend) << c.estimate;
        EXPECT_EQ(fee.GetRedeemFee(), c.spend) << c.estimate;
        EXPECT_EQ(fee.GetStandardTxFee(), c.spend) << c.estimate;
        EXPECT_TRUE(fee.GetCurrencyUnit() == Btc());
    }
}

// A server without an estimate answers -1 (or null): never a fee of 0, which no node relays,
// and never a failure that would block a send or a refund.
TEST(BitcoinFeeEstimateTest, AnEstimateThatIsNoPositiveNumberFallsBackToTheMinimumRelayRate)
{
    // The expected fees are those of an estimate of 1e-05. Two entries need particular care: "nan"
    // compares false with everything, so a check for values of 0 or less alone would let it pass,
    // and "1e-05x" starts with a good number, so the whole text has to be consumed.
    for (const char* estimate : { "-1", "-1.0", "null", "0", "0.0", "-0.0001", "", "nan", "1e-05x" }) {
        const auto fee = kalvren::FeeInfoFromEstimate(estimate, Btc());
        EXPECT_EQ(fee.GetEstimateFee(), 1000u) << estimate;
        EXPECT_EQ(fee.GetFundFee(), 234u) << estimate;
        EXPECT_EQ(fee.GetRefundFee(), 325u) << estimate;
        EXPECT_EQ(fee.GetRedeemFee(), 325u) << estimate;
        EXPECT_TRUE(fee.GetCurrencyUnit() == Btc()) << estimate;
    }
}

TEST_F(BitcoinAccountTest, DestinationsOfNoKnownFormAreRefusedAtOnce)
{
    // 0x00 and 0x6f are the version bytes of key-hash addresses on the main and the test network.
    // Each address is then given to the account of the other network.
    const std::string p2pkhMain = PaymentAddress(0x00, Hash160 {}).Encode();
    const std::string p2pkhTest = PaymentAddress(0x6f, Hash160 {}).Encode();
    const struct {
        const BitcoinAccount& account;
        std::string address;
        const char* text;
    } cases[] = {
        { testnet, "", "empty address" },
        { mainnet, "", "empty address" },
        { mainnet, WitnessAddressOf(3), "unsupported address type" },
        { testnet, p2pkhMain, "unsupported address type" },
        { mainnet, p2pkhTest, "unsupported address type" },
        { testnet, QString::fromStdString(WitnessAddressOf(3)).toUpper().toStdString(), "unsupported address type" },
        // Only version-0 witness programs are paid to.
        { testnet, WitnessAddressOf(3, "tb", 32, 1), "unsupported address type" },
        { mainnet, WitnessAddressOf(3, "bc", 32, 1), "unsupported address type" },
    };
    // No amount problem can hide the address check, as the amount is well formed. Balance, fee and
    // outputs are left out because the refusal comes before they are needed.
    for (const auto& c : cases) {
        Params params;
        params.address = c.address;
        params.amount = "0.001";
        // The future is never waited for: the exception has to come from the call itself. The cast
        // is well defined because the fixture's accounts are not const objects, only the reference
        // in the table is.
        ExpectThrowWithText<std::runtime_error>(
            [&] { const_cast<BitcoinAccount&>(c.account).BuildTransactionForSend(params); }, c.text);
    }
}

TEST_F(BitcoinAccountTest, ASendPaysChangeFirstAndCarriesTheFeeOfItsVirtualSize)
{
    // Outputs are taken smallest first. 5000 + 20000 leaves 1000 above the amount, but two inputs
    // of about 68 virtual bytes already cost some 1360 at 10 satoshi a byte, so the third output
    // is drawn in as well.
    const auto result = Build("0.00024", { Utxo(5000, 'a'), Utxo(20000, 'b'), Utxo(300000, 'c') });
    ASSERT_FALSE(result.error) << result.error_text;
    const Transaction& transaction = result.data.transaction;
    // The two smallest outputs cover 24000 but not 24000 plus the fee.
    ASSERT_EQ(transaction.GetInputs().size(), 3u);
    ASSERT_EQ(transaction.GetOutputs().size(), 2u);
    // The change stands at index 0 and the payment at index 1; the checks below depend on that
    // order.
    EXPECT_EQ(transaction.GetOutputs()[0].GetScript(), OwnScript());
    EXPECT_EQ(transaction.GetOutputs()[1].GetValue(), 24000u);
    EXPECT_EQ(transaction.GetOutputs()[1].GetScript(), *DecodeDestination(WitnessAddressOf(7), kalvren::core::chains::FindChain("BTC")->testnet.address_forms));
    // Inputs equal outputs plus fee: whatever is neither paid nor returned as change must be the
    // reported fee, otherwise satoshi would be lost unseen.
    EXPECT_EQ(transaction.GetOutputs()[0].GetValue(), 325000u - 24000u - result.data.fee);
    EXPECT_GE(result.data.fee, FeeAtRate(transaction));
    // The slack is ten virtual bytes at kRate. A fee on the full size would overshoot it by far:
    // three witnesses of about 107 bytes count for a quarter only, a difference of some 240 bytes
    // or 2400 satoshi.
    EXPECT_LT(result.data.fee, FeeAtRate(transaction) + 100); // virtual size, not the full size
    EXPECT_EQ(result.data.amount, 24000u);
    EXPECT_EQ(result.data.total, 24000u + result.data.fee);
    EXPECT_EQ(result.params.amount, "0.00024");
    EXPECT_EQ(transaction.GetVersion(), 2u);
    EXPECT_EQ(transaction.GetLockTime(), 0u);
    // A native witness spend keeps its input script empty and carries a signature and a 33-byte
    // compressed key in the witness. The highest sequence number marks the input as final, which
    // fits the lock time of 0.
    for (const auto& input : transaction.GetInputs()) {
        ASSERT_EQ(input.GetWitness().GetItems().size(), 2u);
        EXPECT_EQ(input.GetWitness().GetItems()[1].size(), 33u);
        EXPECT_EQ(input.GetSequence(), 0xffffffffu);
        EXPECT_TRUE(input.GetScript().IsEmpty());
    }
}

TEST_F(BitcoinAccountTest, ChangeBelowTheDustLimitGoesToTheFee)
{
    // 1200 covers 1000 but leaves less than the 294 satoshi a witness output needs.
    const auto result = Build("0.00001", { Utxo(1200, 'a'), Utxo(5000, 'b') }, false, std::nullopt, 1000);
    ASSERT_FALSE(result.error) << result.error_text;
    ASSERT_EQ(result.data.transaction.GetOutputs().size(), 1u);
    // The 200 satoshi left over already pay for one input and one output, about 110 virtual bytes
    // at 1 satoshi each, so the 5000 output stays untouched. The fee is also below half of the
    // amount, 500, and so is not refused.
    EXPECT_EQ(result.data.transaction.GetInputs().size(), 1u);
    EXPECT_EQ(result.data.fee, 200u);
    EXPECT_EQ(result.data.total, 1200u);
}

TEST_F(BitcoinAccountTest, SendingEverythingLeavesNoChange)
{
    // What is spent is the smaller of the balance and the sum of the outputs. With a balance of
    // 25000 the two small outputs, 5000 + 20000, match it exactly and the large one is left alone.
    const struct {
        const char* name;
        std::int64_t balance;
        std::uint64_t spent;
        std::size_t inputs;
    } cases[] = {
        { "balance equal to the outputs", 325000, 325000, 3 },
        { "balance above the outputs: never more than they hold", 900000, 325000, 3 },
        { "balance below the outputs: never more than it shows", 25000, 25000, 2 },
    };
    for (const auto& c : cases) {
        // The amount of 1000 coins is far above what is held, which shows that the text is not
        // used when everything is sent.
        const auto result = Build("1000", { Utxo(5000, 'a'), Utxo(20000, 'b'), Utxo(300000, 'c') }, true, c.balance);
        ASSERT_FALSE(result.error) << c.name << ": " << result.error_text;
        EXPECT_EQ(result.data.total, c.spent) << c.name;
        EXPECT_EQ(result.data.amount + result.data.fee, c.spent) << c.name;
        EXPECT_GE(result.data.fee, FeeAtRate(result.data.transaction)) << c.name;
        EXPECT_EQ(result.data.transaction.GetInputs().size(), c.inputs) << c.name;
        ASSERT_EQ(result.data.transaction.GetOutputs().size(), 1u) << c.name;
        EXPECT_EQ(result.data.transaction.GetOutputs()[0].GetValue(), result.data.amount) << c.name;
    }
}

TEST_F(BitcoinAccountTest, AFailedSendCarriesItsTextAndNoTransaction)
{
    // The last character is swapped for another one of the Bech32 alphabet, so prefix and length
    // still look right and only the checksum fails. Such an address passes the early check of its
    // form and fails later, inside the result.
    const std::string badChecksum = [] {
        std::string address = WitnessAddressOf(7);
        address.back() = address.back() == 'q' ? 'p' : 'q';
        return address;
    }();
    // The same for Base58: both y and z belong to its alphabet, so the decoder gets as far as the
    // checksum.
    const std::string badBase58 = [] {
        std::string address = PaymentAddress(0x6f, Hash160 {}).Encode();
        address.back() = address.back() == 'z' ? 'y' : 'z';
        return address;
    }();
    // Several rows sit right at a limit. Nine decimals are one more than a satoshi has, 293 is one
    // below the dust limit of 294, and 900 cannot pay the fee of about 1100 for one input and one
    // output at kRate. The builds are stored as functions so that each runs inside the loop, under
    // its own trace.
    const struct {
        const char* name;
        std::function<BitcoinAccount::SendBuildResult()> build;
        const char* text;
    } cases[] = {
        { "amount needs rounding", [&] { return Build("0.123456789", { Utxo(100000000) }); }, "satoshis amount not calculated" },
        { "amount not a number", [&] { return Build("1,5", { Utxo(100000000) }); }, "satoshis amount not calculated" },
        { "amount zero", [&] { return Build("0.00000000", { Utxo(100000000) }); }, "satoshis amount is zero" },
        { "amount above the outputs", [&] { return Build("0.01", { Utxo(5000), Utxo(20000, 'b') }); }, "not enought utxos amount" },
        { "no outputs", [&] { return Build("0.0001", {}); }, "not enought utxos amount" },
        { "witness address with a bad checksum", [&] { return Build("0.0001", { Utxo(100000) }, false, {}, kRate, badChecksum); },
            "can not decode destination address" },
        { "Base58 address with a bad checksum", [&] { return Build("0.0001", { Utxo(100000) }, false, {}, kRate, badBase58); },
            "can not decode destination address" },
        { "destination below the dust limit", [&] { return Build("0.00000293", { Utxo(100000) }); },
            "satoshis amount is below the dust limit" },
        { "sending everything, fee above the balance", [&] { return Build("1", { Utxo(900) }, true); },
            "satoshis amount after tx fee subtraction is zero" },
        { "sending everything of nothing", [&] { return Build("1", {}, true); }, "satoshis amount after tx fee subtraction is zero" },
        { "output of a type the signer does not know", [&] { return Build("0.0001", { Utxo(100000, 'a', TxoutType::MULTISIG) }); },
            "transaction is invalid" },
        { "legacy output, which a witness cannot spend", [&] { return Build("0.0001", { Utxo(100000, 'a', TxoutType::PUBKEYHASH) }); },
            "transaction is invalid" },
        { "output hash that is no hash", [&] { return Build("0.0001", { Utxo(100000, 'x') }); }, "failed fill inputs" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = c.build();
        EXPECT_TRUE(result.error) << c.name;
        // The whole text is compared, letter for letter, so a changed message in the account has
        // to be changed here too.
        EXPECT_EQ(result.error_text, c.text) << c.name;
        EXPECT_TRUE(result.data.transaction.GetInputs().empty()) << c.name;
        // The parameters are cleared on failure as well, so a caller cannot read back from the
        // result what it had asked for. After a success they are filled.
        EXPECT_TRUE(result.params.address.empty()) << c.name;
    }
}

TEST_F(BitcoinAccountTest, AFeeAboveItsCeilingOrAboveHalfTheAmountIsRefused)
{
    // Two separate limits. The rate may equal the ceiling, 1000 * 1000 = 1000000, but not exceed
    // it by one. The fee may not exceed half of what is sent: 1410 is above 500, and sending all
    // of 2500 leaves about 1400, whose half of 700 is below a fee of 1100. The rows on the rate
    // send 0.5 coin so that the second limit stays out of the way.
    const struct {
        const char* name;
        std::function<BitcoinAccount::SendBuildResult()> build;
        const char* text; // empty for a send that is built
    } cases[] = {
        { "rate at the default ceiling of 1000 satoshi a byte", [&] { return Build("0.5", { Utxo(100000000) }, false, {}, 1000000); }, "" },
        { "rate above it", [&] { return Build("0.5", { Utxo(100000000) }, false, {}, 1000001); },
            "fee rate 1000001 sat per 1000 vbytes is above the ceiling of 1000000 sat per 1000 vbytes" },
        // About 1410 satoshi of fee for 1000 sent.
        { "fee above half of the amount", [&] { return Build("0.00001", { Utxo(100000) }); }, "is more than half of the amount 1000" },
        // 2500 less a fee of about 1100 leaves less than the fee itself.
        { "sending everything would leave less than the fee", [&] { return Build("1", { Utxo(2500) }, true); },
            "is more than half of the amount" },
    };
    for (const auto& c : cases) {
        const auto result = c.build();
        if (std::string(c.text).empty()) {
            EXPECT_FALSE(result.error) << c.name << ": " << result.error_text;
            continue;
        }
        EXPECT_TRUE(result.error) << c.name;
        // Only a part is searched for, because the full text can hold the fee, which depends on
        // the size of the signed transaction.
        EXPECT_NE(result.error_text.find(c.text), std::string::npos) << c.name << ": " << result.error_text;
        EXPECT_TRUE(result.data.transaction.GetInputs().empty()) << c.name;
    }

    // The ceiling is a setting.
    testnet.SetFeeCeilings({ 5, kalvren::FeeCeilings::kEtherTestGwei });
    // The setting counts satoshi per byte and the message satoshi per 1000, so 5 becomes 5000 and
    // the usual kRate of 10000 is now too high. It stays with the account, hence its place after
    // the table; other tests get accounts of their own.
    const auto lowered = Build("0.5", { Utxo(100000000) });
    EXPECT_EQ(lowered.error_text, "fee rate 10000 sat per 1000 vbytes is above the ceiling of 5000 sat per 1000 vbytes");
}

TEST_F(BitcoinAccountTest, AZeroFeeRateEndsInTheFirstAttempt)
{
    const auto result = Build("0.0001", { Utxo(100000) }, false, std::nullopt, 0);
    ASSERT_FALSE(result.error) << result.error_text;
    EXPECT_EQ(result.data.fee, 0u);
    // 100000 - 10000 - 0 = 90000 of change at index 0. A rate of 0 in a fee record handed in is
    // taken as it is; the fallback to the minimum relay rate belongs to FeeInfoFromEstimate.
    EXPECT_EQ(result.data.transaction.GetOutputs()[0].GetValue(), 90000u);
}

TEST_F(BitcoinAccountTest, WithoutAnObserverEveryTaskFailsWithItsText)
{
    // Generic because the tasks return futures of different types. An exception that is not a
    // runtime_error escapes the lambda and fails the test.
    const auto failure = [](auto future) {
        try {
            future.get();
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no failure");
    };
    // The texts differ from method to method, even in the case of the first letter, and are
    // compared exactly.
    EXPECT_EQ(failure(testnet.UpdateBalance()), "bitcoin observer is not connected");
    EXPECT_EQ(failure(testnet.UpdateNetworkFee()), "Fee price update failed for BTC: bitcoin observer not connected");
    EXPECT_EQ(failure(testnet.GetUtxo()), "Bitcoin observer is not connected");
    EXPECT_EQ(failure(testnet.GetUtxo(std::string(64, '0'))), "Bitcoin observer is not connected");
    EXPECT_EQ(failure(testnet.SendTransaction(Transaction())), "BTC transaction send failed: bitcoin observer is not connected");
    EXPECT_EQ(failure(testnet.SubscribeAddressUpdates()), "Bitcoin observer is not connected");
    EXPECT_EQ(failure(testnet.SubscribeNewBlockHeaders()), "Bitcoin observer is not connected");
    EXPECT_EQ(failure(testnet.UpdateHistory()), "History update failed: BTC");
    // Funding asks for the network fee first, so the text of UpdateNetworkFee comes through
    // unchanged.
    EXPECT_EQ(failure(testnet.BuildTransactionForFund("0.001", WitnessAddressOf(1, "tb", 32))),
        "Fee price update failed for BTC: bitcoin observer not connected");
    const std::string hash(64, 'a'), script = "63";
    EXPECT_EQ(failure(testnet.BuildTransactionForRedeem(hash, 0, script, "0.1", 0, hash)), "Bitcoin observer is not connected");
    EXPECT_EQ(failure(testnet.BuildTransactionForRefund(hash, 0, script, "0.1", 1)), "Bitcoin observer is not connected");
    EXPECT_FALSE(testnet.BitcoinObserverIsConnected());

    // A send that must fetch what it was not given fails with the fetch's text.
    Params params;
    params.address = WitnessAddressOf(7);
    params.amount = "0.001";
    // Unlike the tasks above, a send does not throw from get() here but reports the text in its
    // result. The balance is the first thing fetched.
    EXPECT_EQ(testnet.BuildTransactionForSend(params).get().error_text, "bitcoin observer is not connected");
    // A default Balance counts as given, so the send moves on to its next fetch, the fee.
    params.balance = kalvren::core::api::Balance {};
    EXPECT_EQ(testnet.BuildTransactionForSend(params).get().error_text,
        "Fee price update failed for BTC: bitcoin observer not connected");
}

TEST_F(BitcoinAccountTest, TheSignerNeedsOneSpentOutputPerInput)
{
    Transaction transaction(2, {}, { Output(1000, OwnScript()) }, 0);
    // Adds one input per output, in list order. Signing pairs input and spent output by position,
    // so the lists passed below have to keep this order.
    ASSERT_TRUE(BitcoinAccount::FillTransactionInputs({ Utxo(5000, 'a'), Utxo(6000, 'b') }, transaction));
    const auto& keys = KeyGenerator::Instance();
    const auto publicKey = keys.GetRawPublicKey(testnet.GetDerivationPath());
    const auto secret = keys.GetRawPrivateKey(testnet.GetDerivationPath());
    std::array<std::uint8_t, 32> privateKey;
    std::copy(secret.begin(), secret.end(), privateKey.begin());
    // The second input has no entry in the list. Version 0 signatures commit to the value of the
    // spent output, which the transaction itself does not hold, so there is nothing to sign with.
    EXPECT_THROW(testnet.SignTransaction({ Utxo(5000, 'a') }, publicKey, privateKey, transaction), std::out_of_range);

    ASSERT_TRUE(testnet.SignTransaction({ Utxo(5000, 'a'), Utxo(6000, 'b', TxoutType::WITNESS_V0_SCRIPTHASH) }, publicKey,
        privateKey, transaction));
    // The 1-of-1 witness script of the key: an empty item, the signature, the script.
    const auto& items = transaction.GetInputs()[1].GetWitness().GetItems();
    // The multisig opcode takes one item more from the stack than it uses, hence the empty first
    // item. The script comes last because the spent output holds only its hash.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(items[0].empty());
    EXPECT_EQ(items[2], Script::PayMultisig(1, { publicKey }).GetBytes());
    // An unusable key is reported by the return value, whereas a list that is too short throws.
    EXPECT_FALSE(testnet.SignTransaction({ Utxo(5000), Utxo(6000) }, {}, privateKey, transaction));
    EXPECT_FALSE(testnet.SignTransaction({ Utxo(5000), Utxo(6000) }, publicKey, {}, transaction));
}

TEST_F(BitcoinAccountTest, TheHtlcScriptIsFilledOnlyFromWellFormedTexts)
{
    const std::string secretHash(64, 'a'), redeem(40, 'b'), lockTime = "00105e5f", refund(40, 'c');
    // The data is given as refund, redeem, lock time, secret hash, while the script holds them as
    // secret hash, redeem, lock time, refund. Swapping the two key hashes would still give a
    // well-formed script, but with the roles reversed.
    const std::string script = testnet.GetHtlcContractCode({ refund, redeem, lockTime, secretHash });
    EXPECT_EQ(script, "6382012088a820" + secretHash + "8876a914" + redeem + "6704" + lockTime + "b17576a914" + refund + "6888ac");
    // The fixed pieces have 14 + 8 + 4 + 10 + 6 = 42 digits and the fields 64 + 40 + 8 + 40 = 152,
    // together 194 digits or 97 bytes. Fields of another length would change this.
    EXPECT_EQ(script.size(), 194u);
    // Each row breaks one rule: a lock time of five bytes, a character outside hex at the right
    // length, upper-case digits, and a key hash one byte too long.
    const kalvren::core::api::HtlcConstructionData malformed[] = {
        { refund, redeem, "00105e5f00", secretHash },
        { refund, redeem, lockTime, secretHash.substr(1) + "%" },
        { refund, std::string(40, 'B'), lockTime, secretHash },
        { refund + "00", redeem, lockTime, secretHash },
    };
    for (const auto& data : malformed)
        EXPECT_THROW(testnet.GetHtlcContractCode(data), std::invalid_argument);
}

TEST_F(BitcoinAccountTest, TheHtlcLockTimeMustBeATimeTheRefundCanPass)
{
    // Least significant byte first, as the script holds it.
    const struct {
        // Read the byte pairs from the right: 0065cd1d is 0x1dcd6500, or 500000000. Bitcoin takes
        // lock times below that number as block heights and the rest as seconds since 1970.
        const char* lockTime;
        bool accepted;
    } cases[] = {
        { "00000000", false }, // block height 0
        { "ff64cd1d", false }, // 499999999, still a block height
        { "0065cd1d", true }, // 500000000, the first time
        { "00105e5f", true },
        { "ffffff7f", true }, // 2^31 - 1, the last positive script number
        { "00000080", false }, // 2^31: the sign bit makes it negative
        { "ffffffff", false },
    };
    for (const auto& c : cases) {
        const kalvren::core::api::HtlcConstructionData data(
            std::string(40, 'c'), std::string(40, 'b'), c.lockTime, std::string(64, 'a'));
        if (c.accepted)
            EXPECT_NO_THROW(testnet.GetHtlcContractCode(data)) << c.lockTime;
        else
            EXPECT_THROW(testnet.GetHtlcContractCode(data), std::invalid_argument) << c.lockTime;
    }
}

TEST_F(BitcoinAccountTest, TheHtlcAddressIsTheWitnessScriptHashOfTheScriptOnTheAccountsNetwork)
{
    const kalvren::core::api::HtlcConstructionData data(std::string(40, 'c'), std::string(40, 'b'), "00105e5f", std::string(64, 'a'));
    // The program is the SHA-256 of the decoded script bytes; hashing the hex text would give an
    // address the script could not spend from.
    const auto program = kalvren::crypto::Sha256(kalvren::crypto::DecodeHex(testnet.GetHtlcContractCode(data)));
    const std::vector<std::uint8_t> programBytes(program.begin(), program.end());
    const struct {
        BitcoinAccount& account;
        const char* prefix;
    } cases[] = { { testnet, "tb" }, { mainnet, "bc" } };
    for (const auto& c : cases) {
        const std::string address = c.account.GetHtlcLocationAddress(data).get();
        // Two characters of prefix, the separator, one for the version, 52 for 256 bits at five
        // bits each, and six of checksum make 62.
        EXPECT_EQ(address.size(), 62u);
        EXPECT_EQ(address.rfind(std::string(c.prefix) + "1q", 0), 0u) << address;
        // Both networks yield the same program, since the script does not depend on the network;
        // prefix and checksum are what differs.
        EXPECT_EQ(segwit_addr::decode(c.prefix, address), std::make_pair(0, programBytes));
    }
    // No address of a script that could never be spent.
    const kalvren::core::api::HtlcConstructionData malformed(std::string(40, 'c'), std::string(40, 'b'), "00105e5f00", std::string(64, 'a'));
    // The expectation covers the call and the get() together, so it holds whether the exception is
    // thrown at once or handed over by the future.
    EXPECT_THROW(testnet.GetHtlcLocationAddress(malformed).get(), std::invalid_argument);
}

} // namespace bitcoin_account_test
