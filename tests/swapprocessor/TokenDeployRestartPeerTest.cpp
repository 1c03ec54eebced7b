/*
 * Runs an end-to-end check that a token contract deploy survives a process kill without being sent
 * twice. One data folder is shared by three successive client processes: the first yields the
 * identity and taker address, the second is killed mid-deploy, and the third has to finish the
 * same swap. Between runs the test opens the swap database in that folder itself, first to plant
 * an agreed swap and later to read what the killed process had stored. The clients reach the chain
 * through a relay that can withhold broadcast answers, while the test queries the node directly
 * and so sees transactions the client has had no answer for.
 */
#include "currency/CurrencyCatalogue.h"
#include "database/KalvrenDatabase.h"
#include "ethereum/Erc20HtlcTemplate.h"
#include "ethereum/EtherHtlcContract.h"
#include "swaps/Swap.h"
#include "utils/Utils.h"

#include "support/ClientCoreProcess.h"
#include "support/Ganache.h"
#include "support/NodeRelay.h"
#include "support/TemporaryDatabase.h"
#include "support/TestToken.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <string>

// An installation run as a process of its own, killed while the answer to its token HTLC deploy
// is on its way, then started again on the same data folder.
namespace token_deploy_restart_peer_test {

using kalvren::peertopeer::Swap;
using kalvren::test::ClientCoreProcess;
using kalvren::test::Ganache;

const char* const kSecret = "0f11842317358bb9c675b99302314276cfd986e37240d1b1c1a83aa72cbbb6ce";
const char* const kPeerUuid = "{9d1f3c55-1111-4c2b-9a77-0c1d2e3f4a5b}";

// The taker's swap of 2.5 tokens for 0.01 Ether with terms agreed and nothing sent yet.
Swap AgreedTokenSwap(const std::string& takerUuid, const std::string& taker, const std::string& tokenAddress)
{
    Swap swap;
    swap.id = "token-restart-order";
    swap.role = Swap::Role::Taker;
    swap.state = Swap::State::ReadyForDeploy;
    swap.is_accepted = true;
    swap.maker.id = kPeerUuid;
    kalvren::orderservice::order::Participant participant;
    participant.id = takerUuid;
    swap.taker = participant;
    swap.trading_pair = { *kalvren::core::GetCurrencyUnitFromCode("USDT"), *kalvren::core::GetCurrencyUnitFromCode("ETH") };
    swap.alpha_asset.name = "USDT";
    swap.alpha_asset.nominal_amount = "2.5";
    swap.beta_asset.name = "ETH";
    swap.beta_asset.nominal_amount = "0.01";

    const std::string maker = Ganache::AccountAddress(1);
    // Alpha is the token side that the taker funds and can refund; beta is the Ether side that the
    // taker redeems. Each identity is therefore shared crosswise between the two sides.
    auto& terms = swap.communication;
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    terms.alpha_utc_time_secs = terms.beta_utc_time_secs = now;
    // Alpha expires after 6 hours and beta after 3. The taker holds the secret and reveals it by
    // redeeming beta, so the maker needs the longer alpha window to redeem with it afterwards.
    terms.alpha_expiry = now + 21600;
    terms.beta_expiry = now + 10800;
    terms.alpha_wallet_refund_identity = terms.beta_wallet_redeem_identity = taker;
    terms.alpha_wallet_redeem_identity = terms.beta_wallet_refund_identity = maker;
    // The HTLC identities are the same addresses without their leading "0x".
    terms.alpha_htlc_refund_identity = terms.beta_htlc_redeem_identity = taker.substr(2);
    terms.alpha_htlc_redeem_identity = terms.beta_htlc_refund_identity = maker.substr(2);
    terms.secret_hash = kalvren::utils::GenHtlcSecretHashHex256(kSecret);
    terms.secret_plain = kSecret;
    // These calls come after the terms are filled in, since the contracts are built from them. The
    // callback picks the token template for USDT and the Ether contract for the other side.
    swap.InitHtlcLocation();
    swap.GenerateHtlcData();
    swap.GenerateContracts([&](const QString& code, const kalvren::core::api::HtlcConstructionData& data) {
        return std::optional<std::string>(code == "USDT" ? kalvren::ethereum::FillErc20HtlcTemplate(data, tokenAddress)
                                                         : kalvren::ethereum::FillEtherHtlcContract(data));
    });
    return swap;
}

// The account's nonce equals the number of transactions it has sent. "latest" counts mined ones
// only, and base 16 parsing accepts the "0x" prefix, so "0x1" gives 1.
std::uint64_t SentBy(Ganache& node, const std::string& address)
{
    return std::stoull(node.Rpc("eth_getTransactionCount", { address, "latest" }).get<std::string>(), nullptr, 16);
}

// Fault: the deploy went out but its hash never reached the stored swap, so the restarted
// installation deployed a second contract, leaving the first one untracked.
TEST(TokenDeployRestartPeerTest, AKillDuringTheDeployBroadcastLeavesOneContractAfterTheRestart)
{
    Ganache node;
    const kalvren::test::TestToken token(node);
    kalvren::test::NodeRelay relay(node.Url());
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    // No order server: the swap is stored before the installation starts.
    const QString noServer = QStringLiteral("wss://127.0.0.1:1");
    const QString assets = QStringLiteral("USDT,ETH");
    const QString relayUrl = QString::fromStdString(relay.Url());

    std::string uuid;
    std::string taker;
    {
        // The swap must name this installation's own id and address, so they are read before it is
        // stored. The scope ends before the database in the same folder is opened.
        ClientCoreProcess first(noServer, data.path(), assets, kalvren::test::BareChains { QString(), relayUrl });
        uuid = first.Uuid();
        taker = first.Address("USDT");
    }
    const QString folder = QDir(data.path()).filePath(QStringLiteral("Travoske/Ridad"));
    {
        kalvren::test::TemporaryDatabase stored(QStringLiteral("swaps-testnet.db"), folder);
        ASSERT_TRUE(stored.Create());
        ASSERT_TRUE(kalvren::core::database::KalvrenDatabase().AddUpdateSwap(AgreedTokenSwap(uuid, taker, token.Address())));
    }
    // This is 10^18 wei, or 1 Ether, from which the taker pays gas for the deploy.
    node.Rpc("evm_setAccountBalance", { taker, "0xde0b6b3a7640000" });

    // Must be set before the client starts, or the deploy answer could arrive and be recorded
    // before the kill.
    relay.HoldBroadcastAnswers(true);
    {
        ClientCoreProcess killed(noServer, data.path(), assets, kalvren::test::BareChains { QString(), relayUrl });
        ASSERT_TRUE(killed.WaitFor([&] { return SentBy(node, taker) == 1; }));
        killed.Kill();
    }
    relay.HoldBroadcastAnswers(false);
    std::optional<Swap> atKill;
    {
        kalvren::test::TemporaryDatabase stored(QStringLiteral("swaps-testnet.db"), folder);
        ASSERT_TRUE(stored.Create());
        ASSERT_TRUE(kalvren::core::database::KalvrenDatabase().GetSwap("token-restart-order", atKill));
    }
    ASSERT_TRUE(atKill);
    ASSERT_TRUE(atKill->alpha_blockchain_state.deploy.tx.empty()) << "killed before the deploy was recorded";
    // The deploy state is still empty, yet the transaction info kept with the swap already has the
    // hash. That hash is what the restarted client is compared with.
    const auto noted = atKill->GetLastTxInfo("alpha", "deploy");
    ASSERT_TRUE(noted);
    const std::string deploy = noted->at("hash").get<std::string>();

    ClientCoreProcess restarted(noServer, data.path(), assets, kalvren::test::BareChains { QString(), relayUrl });
    // Confirmed: the next pass would otherwise have built its own deploy by now.
    ASSERT_TRUE(restarted.AwaitSwap("token-restart-order", [](const Swap& swap) {
        return swap.alpha_blockchain_state.deploy.tx_conf > 0;
    }));
    EXPECT_EQ(restarted.LastSwap("token-restart-order")->alpha_blockchain_state.deploy.tx, deploy);
    // A second deploy would raise the count to 2, even if the swap still showed the first hash.
    EXPECT_EQ(SentBy(node, taker), 1u);
}

} // namespace token_deploy_restart_peer_test
