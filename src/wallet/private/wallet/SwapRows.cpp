#include "wallet/SwapRows.h"

#include "currency/BaseUnits.h"
#include "currency/CurrencyCatalogue.h"
#include "currency/CurrencyPair.h"
#include "swaps/Swap.h"

namespace kalvren::wallet {

namespace {

// Base units of a catalogue unit; nothing for an asset no unit carries and for an amount that
// is not a plain decimal within 256 bits.
std::optional<SwapAmount> AmountOf(const orderservice::order::Asset& asset)
{
    const core::api::CurrencyUnit* unit = core::GetCurrencyUnitFromAssetName(asset.name);
    if (unit == nullptr || unit->scale == 0)
        return std::nullopt;
    const auto amount = ParseBaseUnits(asset.nominal_amount, static_cast<unsigned>(unit->decimals));
    if (!amount)
        return std::nullopt;
    return SwapAmount { *amount, *unit };
}

SwapSideRow SideOf(const orderservice::order::Asset& asset, std::int64_t expiry, const peertopeer::BlockchainState& chain)
{
    return SwapSideRow { AmountOf(asset), expiry, chain.fund.tx, chain.redeem.tx, chain.refund.tx };
}

} // namespace

SwapRow RowOf(const peertopeer::Swap& swap)
{
    SwapRow row { swap.id, swap.role, swap.state, swap.AwaitedFromPeer(),
        SideOf(swap.alpha_asset, swap.communication.alpha_expiry, swap.alpha_blockchain_state),
        SideOf(swap.beta_asset, swap.communication.beta_expiry, swap.beta_blockchain_state), {}, swap.logs };
    // Only amounts that are amounts make a rate, so no text of the book can make it huge.
    if (row.alpha.amount && row.beta.amount)
        row.rate = core::currencypair::GetOrderExchangeRateString(swap, 6);
    return row;
}

} // namespace kalvren::wallet
