#pragma once

namespace kalvren::peertopeer {
class Swap;
}

namespace kalvren::swapprocessor {

// Stores the swap as it stands. A worker records a signed transaction and its hash in the swap
// and calls this before broadcasting it, so that a crash or a lost answer during the broadcast
// leaves the transaction known to the next pass instead of a step that builds a second one.
// Throws std::runtime_error when the swap could not be stored: nothing may be broadcast then.
void StoreBeforeBroadcast(const peertopeer::Swap& swap);

} // namespace kalvren::swapprocessor
