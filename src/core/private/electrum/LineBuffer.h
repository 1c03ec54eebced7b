#pragma once

#include <QByteArray>

#include <cstddef>
#include <vector>

namespace kalvren::electrum {

// Cuts a received byte stream into lines ended by "\n". Only whole lines come out; the
// unfinished rest waits for more bytes. A line longer than the limit is dropped whole, up to
// and including its "\n", without holding more than the limit in memory.
class LineBuffer {
public:
    explicit LineBuffer(int maxLineBytes) : m_maxLineBytes(maxLineBytes) {}

    // Appends received bytes; returns the lines they complete, in order, without their "\n".
    std::vector<QByteArray> Append(const QByteArray& bytes);
    // Forgets the unfinished rest, as a new connection starts.
    void Clear();

    int PendingBytes() const { return m_partial.size(); }
    // Lines dropped for their length since construction.
    std::size_t DroppedLineCount() const { return m_droppedLines; }

private:
    const int m_maxLineBytes;
    QByteArray m_partial;
    // Inside a line that was already dropped: skip up to its "\n".
    bool m_skipping = false;
    std::size_t m_droppedLines = 0;
};

} // namespace kalvren::electrum
