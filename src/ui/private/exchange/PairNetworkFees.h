#pragma once

#include "currency/CurrencyUnit.h"
#include "currency/FeeInfo.h"

#include <QString>

#include <map>

namespace kalvren::exchange {

// One fee label: the amount with 8 digits and the paying currency's code, and the same at full
// precision for its tool tip. Empty when there is nothing to show.
struct FeeLabelText {
    QString text;
    QString toolTip;
};

// What a taker pays in network fees for a pair, as the markets page shows it.
struct PairNetworkFees {
    // The taker's own side: its fund fee. When one side is a token on the other's chain, both
    // contracts live on that chain: the Have side's deploy and fund fees plus the Get side's
    // redeem fee, in the chain's currency.
    FeeLabelText spend;
    // The received side's redeem fee; empty when one side is a token on the other's chain.
    FeeLabelText receive;
};

// The labels for `have` (paid) and `get` (received), from the latest fee records by currency
// code; both labels empty unless records for both codes are known.
PairNetworkFees DescribePairNetworkFees(const core::api::CurrencyUnit& have, const core::api::CurrencyUnit& get,
    const std::map<QString, core::FeeInfo>& latestFees);

} // namespace kalvren::exchange
