#pragma once

#include "wallet/SwapRow.h"

namespace kalvren::peertopeer {
class Swap;
}

namespace kalvren::wallet {

// The row the swap lists show of a swap record. Never throws for what a record may hold.
SwapRow RowOf(const peertopeer::Swap& swap);

} // namespace kalvren::wallet
