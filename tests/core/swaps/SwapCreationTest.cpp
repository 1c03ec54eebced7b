/*
 * Follows a swap from an accepted order to its two HTLC contracts. Create fills in the terms one
 * party can know alone, the taker's secret and expiries or just the maker's clock reading, and
 * refuses pairs it cannot swap. Once the terms are complete, GenerateHtlcData writes them in the
 * form each chain expects, and GenerateContracts passes that data to the wallet's accounts. The
 * order matters: each stage reads what the one before it stored. Fixed sample terms make the exact
 * bytes comparable.
 */
#include "HtlcAccounts.h"
#include "SwapSamples.h"

#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "utils/Utils.h"

#include <gtest/gtest.h>

#include <regex>

namespace swap_creation_test {

using kalvren::peertopeer::BlockchainState;
using kalvren::peertopeer::Swap;
using kalvren::test::AcceptedOrder;
using kalvren::test::kCreated;

// The whole text has to match, so a wrong length or a single capital letter fails.
bool IsLowerHex(const std::string& text, std::size_t digits)
{
    return std::regex_match(text, std::regex("[0-9a-f]{" + std::to_string(digits) + "}"));
}

TEST(SwapCreationTest, TheTakerMakesTheSecretAndBothExpiriesFromOneClockReading)
{
    // The clock stands still during creation, so the exact sums below hold.
    kalvren::test::ManualClock clock(kCreated);
    const auto swap = Swap::Create(AcceptedOrder(), kalvren::test::TakerIdentities(), Swap::Role::Taker);
    ASSERT_TRUE(swap);
    const auto& terms = swap->communication;
    EXPECT_EQ(swap->id, "order-42");
    EXPECT_EQ(swap->role, Swap::Role::Taker);
    EXPECT_EQ(swap->state, Swap::State::None);
    EXPECT_EQ(terms.alpha_utc_time_secs, kCreated);
    // Alpha is locked for 21600 seconds, six hours, and beta for 10800, three hours. The taker's
    // redeem of beta reveals the secret, so the maker needs the longer lock on alpha to have time
    // left for its own redeem.
    EXPECT_EQ(terms.alpha_expiry, kCreated + 21600);
    EXPECT_EQ(terms.beta_expiry, kCreated + 10800);
    // 64 hex digits stand for 32 bytes.
    EXPECT_TRUE(IsLowerHex(terms.secret_plain, 64));
    EXPECT_EQ(terms.secret_hash, kalvren::utils::GenHtlcSecretHashHex256(terms.secret_plain));
    EXPECT_EQ(terms.alpha_wallet_refund_identity, kalvren::test::TakerIdentities().wallet_refund);
    EXPECT_EQ(terms.beta_wallet_redeem_identity, kalvren::test::TakerIdentities().wallet_redeem);
    EXPECT_EQ(terms.alpha_htlc_refund_identity, kalvren::test::TakerIdentities().htlc_refund);
    EXPECT_EQ(terms.beta_htlc_redeem_identity, kalvren::test::TakerIdentities().htlc_redeem);
    // The taker knows only its own identities: refund on alpha, which it funds, and redeem on
    // beta. The two others have to come from the maker.
    EXPECT_TRUE(terms.alpha_wallet_redeem_identity.empty());
    EXPECT_FALSE(terms.Valid()) << "the maker's half is still missing";
    EXPECT_EQ(swap->trading_pair.first.code, "BTC");
    EXPECT_EQ(swap->trading_pair.second.code, "ETH");

    ASSERT_EQ(swap->logs.size(), 3u);
    EXPECT_EQ(swap->logs[0].GetLog(), "Swap created, id: order-42");
    EXPECT_EQ(swap->logs[0].GetMetaData().data, (decltype(swap->logs[0].GetMetaData().data) { { "order id", "order-42" } }));
    EXPECT_EQ(swap->logs[1].GetLog(),
        "Taker swap refund time: " + QDateTime::fromSecsSinceEpoch(kCreated + 21600).toString(Qt::TextDate));
    // The metadata holds the expiry as plain seconds, while the log text depends on the time zone
    // and date format of the machine.
    EXPECT_EQ(swap->logs[1].GetMetaData().data.at(0), std::make_pair(std::string("utc time"), std::to_string(kCreated + 21600)));
    EXPECT_TRUE(swap->logs[2].GetLog().startsWith("Maker swap refund time: "));
    for (const auto& entry : swap->logs)
        EXPECT_EQ(entry.GetState(), kalvren::peertopeer::SwapLog::Progress);

    // Order, identities and clock reading are the same as before, so a secret derived from these
    // alone would repeat and fail here.
    const auto again = Swap::Create(AcceptedOrder(), kalvren::test::TakerIdentities(), Swap::Role::Taker);
    EXPECT_NE(again->communication.secret_plain, terms.secret_plain) << "every swap has a secret of its own";
}

TEST(SwapCreationTest, TheMakerHasItsClockReadingAndNoSecretUntilTheRequest)
{
    kalvren::test::ManualClock clock(kCreated);
    const auto swap = Swap::Create(AcceptedOrder(), kalvren::test::MakerIdentities(), Swap::Role::Maker);
    ASSERT_TRUE(swap);
    const auto& terms = swap->communication;
    EXPECT_EQ(terms.beta_utc_time_secs, kCreated);
    // Zero expiries and an empty hash mark what the taker decides; the maker must not fill in
    // values of its own.
    EXPECT_EQ(terms.alpha_expiry, 0);
    EXPECT_EQ(terms.beta_expiry, 0);
    EXPECT_TRUE(terms.secret_plain.empty());
    EXPECT_TRUE(terms.secret_hash.empty());
    EXPECT_EQ(terms.beta_wallet_refund_identity, kalvren::test::MakerIdentities().wallet_refund);
    EXPECT_EQ(terms.alpha_wallet_redeem_identity, kalvren::test::MakerIdentities().wallet_redeem);
    EXPECT_EQ(terms.beta_htlc_refund_identity, kalvren::test::MakerIdentities().htlc_refund);
    EXPECT_EQ(terms.alpha_htlc_redeem_identity, kalvren::test::MakerIdentities().htlc_redeem);
    ASSERT_EQ(swap->logs.size(), 1u);
    EXPECT_EQ(swap->logs[0].GetLog(), "Swap request received, creating swap, id: order-42");
}

TEST(SwapCreationTest, EachSideGetsTheHtlcLocationOfItsChain)
{
    // The location type follows the currency, not the side: BTC gets the Bitcoin form as alpha and
    // as beta, while ETH and USDT get the other one.
    const struct {
        const char* alpha;
        const char* beta;
        bool alphaBitcoin;
        bool betaBitcoin;
    } cases[] = {
        { "BTC", "ETH", true, false },
        { "ETH", "BTC", false, true },
        { "BTC", "USDT", true, false },
        { "USDT", "ETH", false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.alpha) + "/" + c.beta);
        const auto swap = Swap::Create(AcceptedOrder(c.alpha, c.beta), kalvren::test::TakerIdentities(), Swap::Role::Taker);
        ASSERT_TRUE(swap);
        EXPECT_EQ(std::holds_alternative<BlockchainState::BtcLikeHtlcLocation>(swap->alpha_blockchain_state.htlc_location), c.alphaBitcoin);
        EXPECT_EQ(std::holds_alternative<BlockchainState::BtcLikeHtlcLocation>(swap->beta_blockchain_state.htlc_location), c.betaBitcoin);
    }
}

// An order naming a currency this client cannot swap comes from a peer: it is refused
// without a record, with one line in the swaps log.
TEST(SwapCreationTest, AnOrderOfAnUnsupportedAssetMakesNoSwap)
{
    const struct {
        const char* alpha;
        const char* beta;
    } cases[] = {
        { "DOGE", "ETH" }, // not in the catalogue
        { "BTC", "btc" }, // names are exact
        { "null", "ETH" }, // the null unit
        { "BTC", "QOV" }, // in the catalogue, but no chain steps
    };
    // Both roles are tried, since an order can reach a client as either party.
    for (const auto role : { Swap::Role::Taker, Swap::Role::Maker }) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.alpha) + "/" + c.beta);
            // A new capture for each row keeps earlier refusals out of the count, so exactly one
            // line can be asked for.
            kalvren::test::LogCapture logs;
            EXPECT_FALSE(Swap::Create(AcceptedOrder(c.alpha, c.beta), kalvren::test::MakerIdentities(), role));
            const auto lines = logs.Lines("swaps.log");
            ASSERT_EQ(lines.size(), 1);
            EXPECT_TRUE(lines[0].contains("unsupported asset")) << lines[0].toStdString();
        }
    }
}

// A swap whose terms are complete, of the given pair and amounts.
Swap AgreedSwap(const char* alpha, const char* beta, const char* alphaAmount = "0.01", const char* betaAmount = "0.5")
{
    // The result is used without a check, so callers must pass a supported pair. The taker's fresh
    // secret and expiries are then replaced by the fixed sample terms, without which the expected
    // values below would change from run to run.
    auto swap = Swap::Create(AcceptedOrder(alpha, beta, alphaAmount, betaAmount), kalvren::test::TakerIdentities(),
        Swap::Role::Taker);
    swap->communication = kalvren::test::CompleteTerms();
    return *swap;
}

TEST(SwapCreationTest, HtlcDataTakesLockTimeAndAmountInTheFormOfEachChain)
{
    const auto btcForEth = [] {
        auto swap = AgreedSwap("BTC", "ETH", "0.01", "0.5");
        swap.GenerateHtlcData();
        return swap;
    }();
    const auto& alpha = btcForEth.alpha_htlc_construction_data;
    const auto& beta = btcForEth.beta_htlc_construction_data;
    // 1700021600 is 0x65544560; Bitcoin scripts read it little-endian.
    EXPECT_EQ(alpha.lock_time, "60455465");
    EXPECT_EQ(alpha.refund_address, "0b1d0e2c3f4a5b6c7d8e9f0a1b2c3d4e5f607182");
    EXPECT_EQ(alpha.redeem_address, "751e76e8199196d454941c45d1b3a323f1433bd6");
    EXPECT_EQ(alpha.secret_hash, kalvren::test::kSecretHash);
    // The Bitcoin side carries no amount in its data, whereas the Ether and token sides do.
    EXPECT_FALSE(alpha.amount);
    // 1700010800 is 0x65541b30, written here in plain order, highest byte first, unlike the
    // reversed bytes on the Bitcoin side.
    EXPECT_EQ(beta.lock_time, "65541b30");
    EXPECT_EQ(beta.refund_address, "4b20993bc481177ec7e8f571cecae8a9e22c02db");
    EXPECT_EQ(beta.redeem_address, "ab8483f64d9c6d1ecf9b849ae677dd3315835cb2");
    EXPECT_EQ(beta.amount, QString("0.5")) << "Ether keeps the nominal text";

    const auto ethForBtc = [] {
        auto swap = AgreedSwap("ETH", "BTC");
        swap.GenerateHtlcData();
        return swap;
    }();
    // With the pair turned round the same two expiries change form: alpha is now in plain order
    // and beta, 0x65541b30, is reversed to 301b5465.
    EXPECT_EQ(ethForBtc.alpha_htlc_construction_data.lock_time, "65544560");
    EXPECT_EQ(ethForBtc.beta_htlc_construction_data.lock_time, "301b5465");

    // Token amounts are base units (USDT has 6 decimals), cut and never rounded.
    const struct {
        // 12.5 USDT are 12500000 base units, which is 0xbebc20, padded to 64 hex digits. 0.0000019
        // would be 1.9 units and is cut to 1.
        const char* nominal;
        const char* amount;
    } tokens[] = {
        { "12.5", "0000000000000000000000000000000000000000000000000000000000bebc20" },
        { "0", "0000000000000000000000000000000000000000000000000000000000000000" },
        { "0.0000019", "0000000000000000000000000000000000000000000000000000000000000001" },
    };
    for (const auto& t : tokens) {
        auto swap = AgreedSwap("BTC", "USDT", "0.01", t.nominal);
        swap.GenerateHtlcData();
        EXPECT_EQ(swap.beta_htlc_construction_data.amount, QString(t.amount)) << t.nominal;
        EXPECT_EQ(swap.beta_htlc_construction_data.lock_time, "65541b30");
    }
}

TEST(SwapCreationTest, ATokenAmountThatIsNoNumberStopsTheHtlcDataAfterTheAlphaSide)
{
    // A decimal comma, a sign, an exponent and an empty text are all refused instead of being read
    // as some other amount.
    for (const char* nominal : { "12,5", "-1", "1e3", "" }) {
        auto swap = AgreedSwap("BTC", "USDT", "0.01", nominal);
        EXPECT_THROW(swap.GenerateHtlcData(), std::invalid_argument) << nominal;
        // The alpha side is written first and stays filled after the exception, so a caller that
        // catches it holds half-made data. The beta lock time is still empty because the bad
        // amount throws before it is stored.
        EXPECT_EQ(swap.alpha_htlc_construction_data.lock_time, "60455465");
        EXPECT_TRUE(swap.beta_htlc_construction_data.lock_time.isEmpty());
    }
}

TEST(SwapCreationTest, ContractsComeFromTheWalletsAccounts)
{
    // The builder keeps a pointer to this object, so the accounts must outlive each builder taken
    // from them.
    const kalvren::test::HtlcAccounts accounts;
    auto swap = AgreedSwap("BTC", "ETH");
    swap.GenerateHtlcData();
    ASSERT_TRUE(swap.GenerateContracts(accounts.Builder()));
    EXPECT_EQ(swap.alpha_contract, accounts.Btc().GetHtlcContractCode(swap.alpha_htlc_construction_data));
    // The fixed text guards the script's exact bytes, which the comparison above cannot do because
    // both of its sides come from the same account code. The secret hash, redeem address, reversed
    // lock time and refund address can be found in it in that order.
    EXPECT_EQ(swap.alpha_contract,
        "6382012088a820" + std::string(kalvren::test::kSecretHash) + "884efbb5f82ae09fbbd497f230793b7b93e383332c94276b"
            + "670460455465b17576a9140b1d0e2c3f4a5b6c7d8e9f0a1b2c3d4e5f6071826888ac");
    EXPECT_EQ(swap.beta_contract, accounts.Eth().GetHtlcContractCode(swap.beta_htlc_construction_data));

    auto withoutEther = AgreedSwap("BTC", "ETH");
    withoutEther.GenerateHtlcData();
    // The Bitcoin account is still there and could build its contract, but a missing Ether account
    // must leave both contracts empty, so that no half-built pair is taken for a usable one.
    EXPECT_FALSE(withoutEther.GenerateContracts(accounts.Builder({ "ETH" })));
    EXPECT_TRUE(withoutEther.alpha_contract.empty()) << "neither contract without both accounts";
    EXPECT_TRUE(withoutEther.beta_contract.empty());
}

} // namespace swap_creation_test
