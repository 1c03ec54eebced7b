#pragma once

#include <QtGlobal>

#include <cstddef>
#include <mutex>
#include <unordered_map>

namespace kalvren::orderservice {

// The bytes of the frames on their way from the connection workers to the server's thread,
// bounded in all and per connection: one connection may hold a kConnectionShare-th of the bound
// only, so that a flooding client leaves room for everybody else. Thread-safe.
class FrameQueue {
public:
    static constexpr std::size_t kConnectionShare = 4;

    explicit FrameQueue(std::size_t maxBytes);

    // Counts a frame of `bytes` for `connection` when both bounds still allow it; whether so.
    bool Reserve(quint64 connection, std::size_t bytes);
    // A frame counted by Reserve has been handled.
    void Release(quint64 connection, std::size_t bytes);

private:
    const std::size_t m_maxBytes;
    std::mutex m_mutex;
    std::size_t m_bytes = 0;
    std::unordered_map<quint64, std::size_t> m_bytesByConnection;
};

} // namespace kalvren::orderservice
