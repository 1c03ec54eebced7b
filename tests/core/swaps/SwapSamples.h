#pragma once

#include "currency/CurrencyCatalogue.h"
#include "swaps/Swap.h"

#include <QByteArray>
#include <QDateTime>

#include <zlib.h>

#include <string>

namespace kalvren::test {

inline constexpr std::int64_t kCreated = 1700000000;
inline constexpr std::int64_t kAlphaExpiry = kCreated + 21600;
inline constexpr std::int64_t kBetaExpiry = kCreated + 10800;

inline const char* const kSecret = "0f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff0";
inline const char* const kSecretHash = "afa880ca0c7da502fc32ab284cf70852ef7c5540204e4215c2a1617074ca7905";
inline const char* const kMakerId = "{5f0c7b7e-6a55-4d67-8f0e-1c2b3a4d5e6f}";
inline const char* const kTakerId = "{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}";

// Terms as both parties hold them after the handshake, secret included.
inline peertopeer::Communication CompleteTerms()
{
    peertopeer::Communication terms;
    terms.alpha_expiry = kAlphaExpiry;
    terms.alpha_utc_time_secs = kCreated;
    terms.alpha_wallet_redeem_identity = "tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx";
    terms.alpha_wallet_refund_identity = "tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7";
    terms.alpha_htlc_redeem_identity = "751e76e8199196d454941c45d1b3a323f1433bd6";
    terms.alpha_htlc_refund_identity = "0b1d0e2c3f4a5b6c7d8e9f0a1b2c3d4e5f607182";
    terms.beta_expiry = kBetaExpiry;
    terms.beta_utc_time_secs = kCreated + 30;
    terms.beta_wallet_redeem_identity = "0xab8483f64d9c6d1ecf9b849ae677dd3315835cb2";
    terms.beta_wallet_refund_identity = "0x4b20993bc481177ec7e8f571cecae8a9e22c02db";
    terms.beta_htlc_redeem_identity = "ab8483f64d9c6d1ecf9b849ae677dd3315835cb2";
    terms.beta_htlc_refund_identity = "4b20993bc481177ec7e8f571cecae8a9e22c02db";
    terms.secret_hash = kSecretHash;
    terms.secret_plain = kSecret;
    return terms;
}

// An accepted order for `alpha` against `beta` (asset names as the book writes them).
inline orderservice::order::Order AcceptedOrder(const std::string& alpha = "BTC", const std::string& beta = "ETH",
    const std::string& alphaAmount = "0.01", const std::string& betaAmount = "0.5")
{
    orderservice::order::Order order;
    order.id = "order-42";
    order.is_accepted = true;
    order.alpha_asset.name = alpha;
    order.alpha_asset.nominal_amount = alphaAmount;
    order.beta_asset.name = beta;
    order.beta_asset.nominal_amount = betaAmount;
    order.maker.id = kMakerId;
    orderservice::order::Participant taker;
    taker.id = kTakerId;
    order.taker = taker;
    return order;
}

// Each party's four addresses on a BTC (alpha) for ETH (beta) swap, as CompleteTerms holds them.
inline peertopeer::Swap::OwnIdentities TakerIdentities()
{
    const auto terms = CompleteTerms();
    return { terms.alpha_wallet_refund_identity, terms.beta_wallet_redeem_identity, terms.alpha_htlc_refund_identity,
        terms.beta_htlc_redeem_identity };
}

inline peertopeer::Swap::OwnIdentities MakerIdentities()
{
    const auto terms = CompleteTerms();
    return { terms.beta_wallet_refund_identity, terms.alpha_wallet_redeem_identity, terms.beta_htlc_refund_identity,
        terms.alpha_htlc_redeem_identity };
}

inline peertopeer::protocol::MessageQueue QueueEntry(
    const std::string& messageId, std::int64_t timestamp, bool maybeSkipped,
    peertopeer::protocol::SwapDataActionType action = peertopeer::protocol::fund_exec_action)
{
    peertopeer::protocol::MessageQueue entry;
    entry.set_maybe_skipped(maybeSkipped);
    entry.set_timestamp(timestamp);
    entry.set_dest_address(kMakerId);
    auto* message = entry.mutable_message_data();
    message->set_message_id(messageId);
    message->set_message_type(peertopeer::protocol::swap_data);
    message->mutable_swap_data()->set_action(action);
    message->mutable_swap_data()->set_success(true);
    return entry;
}

// `text` packed as a swap-data payload (4-byte big-endian length, zlib, base64), stating
// `stated` as its length.
inline std::string Packed(const std::string& text, std::uint32_t stated)
{
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string block(4 + size, '\0');
    for (int index = 0; index < 4; ++index)
        block[static_cast<std::size_t>(index)] = static_cast<char>(stated >> (24 - 8 * index));
    compress2(reinterpret_cast<Bytef*>(block.data() + 4), &size, reinterpret_cast<const Bytef*>(text.data()),
        static_cast<uLong>(text.size()), 9);
    block.resize(4 + size);
    return QByteArray::fromStdString(block).toBase64().toStdString();
}

inline std::string Packed(const std::string& text)
{
    return Packed(text, static_cast<std::uint32_t>(text.size()));
}

// The swap that data/golden-swap.json stores: a taker half-way through a BTC for ETH swap,
// its own funding verified by the maker, the maker's funding confirmed but not yet verified.
inline peertopeer::Swap GoldenSwap()
{
    using peertopeer::BlockchainState;
    using peertopeer::Swap;
    using peertopeer::SwapLog;

    Swap swap;
    swap.id = "order-42";
    swap.is_accepted = true;
    swap.is_swapping = true;
    swap.alpha_asset.ledger.name = "Bitcoin";
    swap.alpha_asset.name = "BTC";
    swap.alpha_asset.nominal_amount = "0.01";
    swap.beta_asset.ledger.name = "Ethereum";
    swap.beta_asset.ledger.chain_id = 5;
    swap.beta_asset.name = "ETH";
    swap.beta_asset.nominal_amount = "0.5";
    swap.maker.id = kMakerId;
    swap.maker.network_identity = { orderservice::network_identity::NetworkIdentityType::order_service, kMakerId };
    orderservice::order::Participant taker;
    taker.id = kTakerId;
    taker.network_identity = { orderservice::network_identity::NetworkIdentityType::order_service, kTakerId };
    swap.taker = taker;

    swap.role = Swap::Role::Taker;
    swap.state = Swap::State::FundSucceed;

    const std::string btcFund = "4e0c9a7b1f3d5e2a6b8c0d1e2f3a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c";
    auto& alpha = swap.alpha_blockchain_state;
    // tx, tx_time, tx_conf_time, tx_conf, tx_try_count, verified
    alpha.deploy = { "null", kCreated + 200, kCreated + 200, 1, 0, true };
    alpha.fund = { btcFund, kCreated + 210, kCreated + 1900, 3, 1, true };
    alpha.htlc_location = BlockchainState::BtcLikeHtlcLocation { btcFund, "tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx", 1 };

    const std::string ethFund = "0x9f8e7d6c5b4a39281706f5e4d3c2b1a09f8e7d6c5b4a39281706f5e4d3c2b1a0";
    auto& beta = swap.beta_blockchain_state;
    beta.deploy = { "null", kCreated + 2500, kCreated + 2500, 1, 0, true };
    beta.fund = { ethFund, kCreated + 2510, kCreated + 3100, 7, 1, false };
    beta.htlc_location
        = BlockchainState::EthLikeHtlcLocation { ethFund, ethFund, "0x5b38da6a701c568545dcfcb03fcb875f56beddc4" };

    swap.communication = CompleteTerms();
    swap.trading_pair = { *core::GetCurrencyUnitFromCode("BTC"), *core::GetCurrencyUnitFromCode("ETH") };
    swap.alpha_htlc_construction_data = core::api::HtlcConstructionData("0b1d0e2c3f4a5b6c7d8e9f0a1b2c3d4e5f607182",
        "751e76e8199196d454941c45d1b3a323f1433bd6", "60455465", kSecretHash);
    swap.alpha_contract
        = "6382012088a820afa880ca0c7da502fc32ab284cf70852ef7c5540204e4215c2a1617074ca79058876a914";
    swap.beta_htlc_construction_data = core::api::HtlcConstructionData("4b20993bc481177ec7e8f571cecae8a9e22c02db",
        "ab8483f64d9c6d1ecf9b849ae677dd3315835cb2", "65541b30", kSecretHash, "0.5");
    swap.beta_contract = "6080604052";
    swap.processed_actions[1] = { peertopeer::protocol::fund_exec_action, peertopeer::protocol::fund_verify_action,
        peertopeer::protocol::allow_redeem_action };
    swap.logs.emplace_back(SwapLog::Progress, QStringLiteral("Swap started"), SwapLog::MetaData { { { "order id", "order-42" } } },
        QDateTime::fromMSecsSinceEpoch(1700000000123));
    swap.logs.emplace_back(SwapLog::Progress, QString::fromUtf8("BTC fund succeed \u2013 3 confirmations"),
        SwapLog::MetaData {}, QDateTime::fromMSecsSinceEpoch(1700001900456));
    swap.send_queue.Enqueue(QueueEntry("{7d3c0a51-0e3a-4bde-9a61-2f1a9c44b7e0}", kCreated + 100, true));
    swap.transaction_data = { { "alpha", { { "fund", { { "tx", nlohmann::json::array({ { { "hash", btcFund } } }) } } } } } };
    swap.permissions_data = { { "beta", { { "allow_redeem", true } } } };
    return swap;
}

} // namespace kalvren::test
