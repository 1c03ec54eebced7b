#pragma once

#include <functional>

namespace kalvren::peertopeer {
class Swap;
}

namespace kalvren::swapprocessor {

// Stores the swap as it stands. A worker records a signed transaction and its hash in the swap
// and calls this before broadcasting it, so that a crash or a lost answer during the broadcast
// leaves the transaction known to the next pass instead of a step that builds a second one.
// The stored swap is then told to the calling thread's StoreListener, so that what shows the
// swap follows the database while the broadcast and the rest of the step still run.
// Throws std::runtime_error when the swap could not be stored: nothing may be broadcast then.
void StoreBeforeBroadcast(const peertopeer::Swap& swap);

// Hears of the swaps the calling thread stores before a broadcast, for its life; the listener
// the thread had before comes back at its end. The processor sets one around each step.
class StoreListener {
public:
    explicit StoreListener(std::function<void(const peertopeer::Swap&)> stored);
    ~StoreListener();
    StoreListener(const StoreListener&) = delete;
    StoreListener& operator=(const StoreListener&) = delete;

private:
    friend void StoreBeforeBroadcast(const peertopeer::Swap& swap);

    std::function<void(const peertopeer::Swap&)> m_stored;
    const StoreListener* m_previous;
};

} // namespace kalvren::swapprocessor
