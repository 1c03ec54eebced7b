#pragma once

#include "electrum/ElectrumObserver.h"

#include <chrono>
#include <string>

namespace kalvren::test {

// Waits until the Electrum server behind the observer lists `txid` in the history of
// `scriptHash`: a server that polls its mempool shows a new transaction only after its next
// poll. Asks from a worker while the main thread's loop turns; throws std::runtime_error when
// the time runs out.
void WaitUntilServerLists(electrum::ElectrumObserver& observer, const std::string& scriptHash, const std::string& txid,
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace kalvren::test
