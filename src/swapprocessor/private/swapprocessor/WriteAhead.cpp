#include "swapprocessor/WriteAhead.h"

#include "database/KalvrenDatabase.h"
#include "swaps/Swap.h"

#include <stdexcept>

namespace kalvren::swapprocessor {

void StoreBeforeBroadcast(const peertopeer::Swap& swap)
{
    if (!core::database::KalvrenDatabase().AddUpdateSwap(swap))
        throw std::runtime_error("The swap could not be stored before a broadcast; nothing was sent");
}

} // namespace kalvren::swapprocessor
