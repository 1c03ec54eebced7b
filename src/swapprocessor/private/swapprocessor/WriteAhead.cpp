/*
 * Saves a swap, then tells the calling thread's innermost listener; listeners nest through
 * m_previous, so they must end in reverse order, on the thread that made them.
 */
#include "swapprocessor/WriteAhead.h"

#include "database/KalvrenDatabase.h"
#include "swaps/Swap.h"

#include <stdexcept>
#include <utility>

namespace kalvren::swapprocessor {

namespace {

thread_local const StoreListener* t_listener = nullptr;

} // namespace

StoreListener::StoreListener(std::function<void(const peertopeer::Swap&)> stored)
    : m_stored(std::move(stored)), m_previous(std::exchange(t_listener, this))
{
}

StoreListener::~StoreListener()
{
    t_listener = m_previous;
}

void StoreBeforeBroadcast(const peertopeer::Swap& swap)
{
    if (!core::database::KalvrenDatabase().AddUpdateSwap(swap))
        throw std::runtime_error("The swap could not be stored before a broadcast; nothing was sent");
    // Reached only after a successful save, so the listener never runs ahead of the database.
    if (t_listener != nullptr)
        t_listener->m_stored(swap);
}

} // namespace kalvren::swapprocessor
