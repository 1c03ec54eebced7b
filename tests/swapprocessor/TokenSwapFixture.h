#pragma once

#include "accounts/ERC20Account.h"
#include "accounts/EthereumAccount.h"
#include "cache/GlobalCache.h"
#include "common/HexText.h"
#include "config/BlockchainSettings.h"
#include "currency/CurrencyCatalogue.h"
#include "keys/KeyGenerator.h"
#include "swapprocessor/ChainWorker.h"
#include "swaps/Swap.h"
#include "utils/Utils.h"

#include "support/ChainScenes.h"
#include "support/EthereumTestStack.h"
#include "support/EventLoop.h"
#include "support/TemporaryDatabase.h"
#include "support/TestToken.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// A token swap on ganache with the test token at the registry's USDT address: this party's Ether
// and token accounts (a wallet of their own per test) on one node and explorer shared by the
// suite, a database for the swaps, and the peer as the node's unlocked account 1, which holds
// tokens and acts by plain transactions. The other side of every swap is Ether.
namespace kalvren::test {

class TokenSwapFixture : public ::testing::Test {
protected:
    static constexpr const char* kSecret = "0f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff0";
    // The token amount of the swap, whole tokens, and in base units (6 decimals).
    static constexpr const char* kTokenAmount = "2.5";
    static constexpr std::uint64_t kTokenUnits = 2500000;

    static void SetUpTestSuite() { StartSuite(GanacheOptions()); }
    // The suite's node, token and explorer on the node `options` ask for.
    static void StartSuite(const GanacheOptions& options)
    {
        EthereumAccount::RegisterMetaTypes();
        s_stack = new EthereumTestStack(options);
        s_token = new TestToken(s_stack->Node());
        s_stack->MakeObserver(ethereum::EthereumObserverTiming());
    }
    static void TearDownTestSuite()
    {
        delete s_token;
        delete s_stack;
    }

    TokenSwapFixture()
        : m_ether(*core::GetCurrencyUnitFromCode("ETH"), true, s_stack->Observer(), s_stack->Pool())
        , m_tokens(*core::GetCurrencyUnitFromCode("USDT"), true, s_stack->Observer(), s_token->Address(),
              s_stack->Pool())
    {
    }

    void SetUp() override
    {
        // A wallet of its own for each test, apart from the other suites' wallets: nonces this
        // process used stay taken a while.
        static std::uint8_t wallet = 0xc0;
        ASSERT_TRUE(KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, ++wallet)));
        ASSERT_TRUE(m_database.Create());
        if (!s_stack->Connected()) {
            ASSERT_TRUE(s_stack->StartObserver());
        }
        core::cache::GlobalCache::SetValue(QVariant(), "Account", "ETH", "ERC20", "Balance");
        Node().SetBalance(Own(), uint256_t("1000000000000000000"));
        s_token->SetBalance(Own(), 10 * kTokenUnits);
        s_token->SetBalance(Peer(), 10 * kTokenUnits);
    }

    static Ganache& Node() { return s_stack->Node(); }
    static TestToken& Token() { return *s_token; }
    static ethereum::EthereumObserver& Observer() { return *s_stack->Observer(); }
    std::vector<core::api::Account*> Accounts() { return { &m_ether, &m_tokens }; }

    std::string Own() { return m_tokens.GetAddress(); }
    static std::string Peer() { return Ganache::AccountAddress(1); }

    // A swap whose terms are agreed: `role` for this party, the token on `tokenSide`, Ether on the
    // other, expiries hours ahead of the node's clock, nothing done on the chains yet. Both HTLCs'
    // codes are built by this party's accounts.
    peertopeer::Swap AgreedSwap(peertopeer::Swap::Role role, swapprocessor::SwapSide tokenSide)
    {
        using peertopeer::Swap;
        const bool tokenAlpha = tokenSide == swapprocessor::SwapSide::Alpha;
        Swap swap;
        swap.id = "token-order";
        swap.role = role;
        swap.state = Swap::State::ReadyForDeploy;
        const auto* usdt = core::GetCurrencyUnitFromCode("USDT");
        const auto* eth = core::GetCurrencyUnitFromCode("ETH");
        swap.trading_pair = tokenAlpha ? Swap::TradingPair { *usdt, *eth } : Swap::TradingPair { *eth, *usdt };
        swap.alpha_asset.name = swap.trading_pair.first.code.toStdString();
        swap.beta_asset.name = swap.trading_pair.second.code.toStdString();
        swap.alpha_asset.nominal_amount = tokenAlpha ? kTokenAmount : "0.01";
        swap.beta_asset.nominal_amount = tokenAlpha ? "0.01" : kTokenAmount;

        // The taker funds alpha and redeems beta; the maker the other way round.
        const bool taker = role == Swap::Role::Taker;
        const std::string takerAddress = taker ? Own() : Peer();
        const std::string makerAddress = taker ? Peer() : Own();
        auto& terms = swap.communication;
        const std::int64_t now = NodeTime();
        terms.alpha_utc_time_secs = now;
        terms.beta_utc_time_secs = now;
        terms.alpha_expiry = now + 21600;
        terms.beta_expiry = now + 10800;
        terms.alpha_wallet_refund_identity = takerAddress;
        terms.alpha_wallet_redeem_identity = makerAddress;
        terms.alpha_htlc_refund_identity = takerAddress.substr(2);
        terms.alpha_htlc_redeem_identity = makerAddress.substr(2);
        terms.beta_wallet_refund_identity = makerAddress;
        terms.beta_wallet_redeem_identity = takerAddress;
        terms.beta_htlc_refund_identity = makerAddress.substr(2);
        terms.beta_htlc_redeem_identity = takerAddress.substr(2);
        terms.secret_hash = utils::GenHtlcSecretHashHex256(kSecret);
        if (taker)
            terms.secret_plain = kSecret;

        swap.InitHtlcLocation();
        swap.GenerateHtlcData();
        EXPECT_TRUE(swap.GenerateContracts([this](const QString& code, const core::api::HtlcConstructionData& data) {
            return std::optional<std::string>(
                code == "USDT" ? m_tokens.GetHtlcContractCode(data) : m_ether.GetHtlcContractCode(data));
        }));
        return swap;
    }

    // The node's time: the time of its latest block.
    static std::int64_t NodeTime()
    {
        return std::stoll(
            Node().Rpc("eth_getBlockByNumber", { "latest", false })["timestamp"].get<std::string>(), nullptr, 16);
    }

    // The peer's transactions, each mined before it returns: the creation of `code` (hex without
    // "0x") and a call of `to`; the hash.
    static std::string PeerCreates(const std::string& code) { return Scenes().Send(Peer(), "", 0, "0x" + code); }
    static std::string PeerCalls(const std::string& to, const std::string& callData)
    {
        return Scenes().Send(Peer(), to, 0, callData);
    }
    static std::string CreatedAt(const std::string& deployHash)
    {
        return Scenes().Receipt(deployHash)["contractAddress"].get<std::string>();
    }

    // What the peer's report of its token HTLC puts in this party's record of `side`.
    static void PeerReports(peertopeer::Swap& swap, swapprocessor::SwapSide side, const std::string& deployHash,
        const std::string& fundHash, const std::string& htlc, bool withDeployTxid = true)
    {
        auto& state = side == swapprocessor::SwapSide::Alpha ? swap.alpha_blockchain_state : swap.beta_blockchain_state;
        state.deploy.tx = deployHash;
        state.deploy.tx_conf = 1;
        state.deploy.verified = true;
        state.fund.tx = fundHash;
        peertopeer::BlockchainState::EthLikeHtlcLocation location;
        if (withDeployTxid)
            location.deploy_txid = deployHash;
        location.fund_txid = fundHash;
        location.htlc_address = htlc;
        state.htlc_location = location;
    }

    static ChainScenes Scenes() { return ChainScenes(Node()); }

    static inline EthereumTestStack* s_stack = nullptr;
    static inline TestToken* s_token = nullptr;

    TemporaryDatabase m_database { QStringLiteral("token-swaps.db") };
    config::BlockchainSettings m_settings;
    EthereumAccount m_ether;
    ERC20Account m_tokens;
    std::vector<std::pair<peertopeer::protocol::SwapDataActionType, bool>> m_reports;
    swapprocessor::SwapDataReport m_report = [this](peertopeer::protocol::SwapDataActionType action, bool success,
                                                 bool) { m_reports.emplace_back(action, success); };
};

} // namespace kalvren::test
