#include "swaps/Swap.h"

#include "common/Clock.h"
#include "common/HexText.h"
#include "common/Log.h"
#include "currency/BaseUnits.h"
#include "currency/CurrencyCatalogue.h"
#include "swaps/ChainKind.h"
#include "swaps/SwapEntries.h"
#include "utils/Utils.h"

#include <QObject>

#include <algorithm>
#include <stdexcept>

namespace kalvren::peertopeer {
namespace {

// The catalogue's unit of an order's asset, when a swap can run on it.
const core::api::CurrencyUnit* SwappableUnit(const orderservice::order::Asset& asset)
{
    const auto* unit = core::GetCurrencyUnitFromAssetName(asset.name);
    return unit && GetChainKind(*unit) != ChainKind::None ? unit : nullptr;
}

// An HTLC lock time: the expiry as 4 bytes of hex, little-endian for a Bitcoin script.
std::string LockTime(std::int64_t expiry, const core::api::CurrencyUnit& unit)
{
    return common::IntToHex(expiry, 4, GetChainKind(unit) != ChainKind::BitcoinLike);
}

core::api::HtlcConstructionData SideData(const std::string& refund, const std::string& redeem, std::int64_t expiry,
    const std::string& secretHash, const orderservice::order::Asset& asset, const core::api::CurrencyUnit& unit)
{
    core::api::HtlcConstructionData data(refund, redeem, LockTime(expiry, unit), secretHash);
    switch (GetChainKind(unit)) {
    case ChainKind::BitcoinLike:
        break;
    case ChainKind::EtherLike:
        data.amount = QString::fromStdString(asset.nominal_amount);
        break;
    default: {
        const auto baseUnits = ParseBaseUnits(asset.nominal_amount, static_cast<unsigned>(std::max(0, unit.decimals)));
        if (!baseUnits)
            throw std::invalid_argument("token amount is not a decimal number");
        data.amount = QString::fromStdString(common::IntToHex(*baseUnits, 32, true));
    }
    }
    return data;
}

} // namespace

void AppendRefundTimes(Swap& swap)
{
    const auto entry = [](const char* text, std::int64_t expiry) {
        return EntryNow(SwapLog::Progress, QObject::tr(text).arg(QDateTime::fromSecsSinceEpoch(expiry).toString(Qt::TextDate)),
            SwapLog::MetaData { { { "utc time", std::to_string(expiry) } } });
    };
    swap.AppendLog(entry("Taker swap refund time: %1", swap.communication.alpha_expiry));
    swap.AppendLog(entry("Maker swap refund time: %1", swap.communication.beta_expiry));
}

std::optional<Swap> Swap::Create(const orderservice::order::Order& order, const OwnIdentities& identities, Role role)
{
    const auto* alphaUnit = SwappableUnit(order.alpha_asset);
    const auto* betaUnit = SwappableUnit(order.beta_asset);
    if (!alphaUnit || !betaUnit) {
        KLOG(log::Swaps, log::warning) << "no swap for order " << order.id << ": unsupported asset "
                                       << (alphaUnit ? order.beta_asset.name : order.alpha_asset.name);
        return std::nullopt;
    }

    Swap swap;
    static_cast<orderservice::order::Order&>(swap) = order;
    swap.role = role;
    swap.trading_pair = { *alphaUnit, *betaUnit };
    auto& terms = swap.communication;
    const SwapLog::MetaData orderDetails { { { "order id", order.id } } };
    if (role == Role::Taker) {
        terms.alpha_wallet_refund_identity = identities.wallet_refund;
        terms.beta_wallet_redeem_identity = identities.wallet_redeem;
        terms.alpha_htlc_refund_identity = identities.htlc_refund;
        terms.beta_htlc_redeem_identity = identities.htlc_redeem;
        terms.secret_plain = utils::GenHtlcSecretHex256();
        terms.secret_hash = utils::GenHtlcSecretHashHex256(terms.secret_plain);
        const std::int64_t now = common::Clock::NowSecs();
        terms.alpha_utc_time_secs = now;
        terms.alpha_expiry = now + terms.alpha_timelock_duration_secs;
        terms.beta_expiry = now + terms.beta_timelock_duration_secs;
        swap.AppendLog(EntryNow(SwapLog::Progress, QObject::tr("Swap created, id: %1").arg(QString::fromStdString(order.id)), orderDetails));
        AppendRefundTimes(swap);
    } else {
        terms.beta_wallet_refund_identity = identities.wallet_refund;
        terms.alpha_wallet_redeem_identity = identities.wallet_redeem;
        terms.beta_htlc_refund_identity = identities.htlc_refund;
        terms.alpha_htlc_redeem_identity = identities.htlc_redeem;
        terms.beta_utc_time_secs = common::Clock::NowSecs();
        swap.AppendLog(EntryNow(SwapLog::Progress, 
            QObject::tr("Swap request received, creating swap, id: %1").arg(QString::fromStdString(order.id)),
            orderDetails));
    }
    swap.InitHtlcLocation();
    return swap;
}

void Swap::InitHtlcLocation()
{
    const auto location = [](const core::api::CurrencyUnit& unit) -> BlockchainState::HtlcLocation {
        if (GetChainKind(unit) == ChainKind::BitcoinLike)
            return BlockchainState::BtcLikeHtlcLocation {};
        return BlockchainState::EthLikeHtlcLocation {};
    };
    alpha_blockchain_state.htlc_location = location(trading_pair.first);
    beta_blockchain_state.htlc_location = location(trading_pair.second);
}

void Swap::GenerateHtlcData()
{
    const auto& terms = communication;
    alpha_htlc_construction_data = SideData(terms.alpha_htlc_refund_identity, terms.alpha_htlc_redeem_identity,
        terms.alpha_expiry, terms.secret_hash, alpha_asset, trading_pair.first);
    beta_htlc_construction_data = SideData(terms.beta_htlc_refund_identity, terms.beta_htlc_redeem_identity,
        terms.beta_expiry, terms.secret_hash, beta_asset, trading_pair.second);
}

bool Swap::GenerateContracts(const HtlcContractBuilder& buildContract)
{
    auto alpha = buildContract(trading_pair.first.code, alpha_htlc_construction_data);
    if (!alpha)
        return false;
    auto beta = buildContract(trading_pair.second.code, beta_htlc_construction_data);
    if (!beta)
        return false;
    alpha_contract = std::move(*alpha);
    beta_contract = std::move(*beta);
    return true;
}

} // namespace kalvren::peertopeer
