#pragma once

#include "common/Numbers.h"
#include "currency/CurrencyUnit.h"
#include "swaps/SwapLog.h"
#include "swaps/SwapStatus.h"

#include <QMetaType>

#include <cstdint>
#include <optional>
#include <string>

namespace kalvren::wallet {

// An amount of a swap in base units of its currency.
struct SwapAmount {
    uint256_t base_units;
    core::api::CurrencyUnit unit;
};

// One side of a swap as the lists show it. "alpha" is the order's first asset, which the taker
// pays; "beta" the second, which the maker pays.
struct SwapSideRow {
    // Nothing for an asset no catalogue unit carries, or an amount that is not a plain decimal
    // within 256 bits of base units.
    std::optional<SwapAmount> amount;
    // When the side's HTLC may be refunded, in seconds since the epoch; 0 before the terms.
    std::int64_t expiry = 0;
    // The side's transactions as far as the swap knows them; empty while there is none.
    std::string fund_tx;
    std::string redeem_tx;
    std::string refund_tx;
};

// One swap of this installation as the screens see it, derived by the wallet from the swap
// processor's record each time it is stored: what the swap lists show, and nothing of the
// secret, the agreed addresses or the peer messages. A plain value.
struct SwapRow {
    // The order's id, which names the swap.
    std::string id;
    // Neither role for a swap whose record has none.
    peertopeer::SwapRole role {};
    peertopeer::SwapState state = peertopeer::SwapState::None;
    // What the swap waits for from the other party, so that the lists can say so.
    peertopeer::PeerAwaited awaited = peertopeer::PeerAwaited::Nothing;
    SwapSideRow alpha;
    SwapSideRow beta;
    // "1 ETH = 0.03 BTC", six places at most; empty when an amount is not an amount.
    std::string rate;
    // The step log, oldest first.
    peertopeer::SwapLogs logs;
};

} // namespace kalvren::wallet

Q_DECLARE_METATYPE(kalvren::wallet::SwapRow)
