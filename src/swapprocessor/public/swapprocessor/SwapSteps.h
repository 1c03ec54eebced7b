#pragma once

#include "swap-data.pb.h"

#include <functional>

namespace kalvren::peertopeer {
class Swap;
}

namespace kalvren::swapprocessor {

// Reports a step of the swap being stepped to its peer (action, success, whether the message
// may be skipped once the swap is finished); sends nothing on the error path.
using SwapDataReport
    = std::function<void(peertopeer::protocol::SwapDataActionType action, bool success, bool maybeSkipped)>;

// The chain work of one swap in one pass of the processor: a swap on its normal path, or one
// whose error flag is set. Called on a thread of the swap's step with the swap locked, while
// other swaps' steps may run on theirs; may block on the network and may throw, which the
// processor logs for that swap.
class SwapSteps {
public:
    virtual ~SwapSteps() = default;

    // `allowSend` is false on the error path: nothing may be sent to the peer then.
    virtual void ProcessSwapNormal(bool allowSend, peertopeer::Swap& swap, const SwapDataReport& report) = 0;
    virtual void ProcessSwapError(bool allowSend, peertopeer::Swap& swap, const SwapDataReport& report) = 0;
};

} // namespace kalvren::swapprocessor
