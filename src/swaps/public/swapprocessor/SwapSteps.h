#pragma once

namespace kalvren::peertopeer {
class Swap;
}

namespace kalvren::swapprocessor {

// The chain work of one swap in one pass of the processor: a swap on its normal path, or one
// whose error flag is set. Called on the processor's worker thread with the swap locked; may
// block on the network and may throw, which the processor logs for that swap.
class SwapSteps {
public:
    virtual ~SwapSteps() = default;

    // `allowSend` is false on the error path: nothing may be sent to the peer then.
    virtual void ProcessSwapNormal(bool allowSend, peertopeer::Swap& swap) = 0;
    virtual void ProcessSwapError(bool allowSend, peertopeer::Swap& swap) = 0;
};

} // namespace kalvren::swapprocessor
