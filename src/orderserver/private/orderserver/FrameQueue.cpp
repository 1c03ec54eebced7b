/*
 * Keeps byte counts in all and per connection under one mutex; Reserve raises both or neither,
 * Release lowers both.
 */
#include "orderserver/FrameQueue.h"

namespace kalvren::orderservice {

FrameQueue::FrameQueue(std::size_t maxBytes) : m_maxBytes(maxBytes) { }

bool FrameQueue::Reserve(quint64 connection, std::size_t bytes)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t& own = m_bytesByConnection[connection];
    // With a bound of 100, a connection holding 20 may add 5 but not 6, however empty the queue
    // is.
    if (m_bytes + bytes > m_maxBytes || own + bytes > m_maxBytes / kConnectionShare) {
        // Removes the entry operator[] has just made.
        if (own == 0)
            m_bytesByConnection.erase(connection);
        return false;
    }
    own += bytes;
    m_bytes += bytes;
    return true;
}

void FrameQueue::Release(quint64 connection, std::size_t bytes)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto own = m_bytesByConnection.find(connection);
    if (own == m_bytesByConnection.end())
        return;
    own->second -= bytes;
    m_bytes -= bytes;
    if (own->second == 0)
        m_bytesByConnection.erase(own);
}

} // namespace kalvren::orderservice
