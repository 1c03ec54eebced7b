#include "electrum/LineBuffer.h"

#include <utility>

namespace kalvren::electrum {

std::vector<QByteArray> LineBuffer::Append(const QByteArray& bytes)
{
    std::vector<QByteArray> lines;
    int position = 0;
    while (position < bytes.size()) {
        const int end = bytes.indexOf('\n', position);
        const int length = (end < 0 ? bytes.size() : end) - position;
        if (!m_skipping && m_partial.size() + length > m_maxLineBytes) {
            m_partial.clear();
            m_skipping = true;
            ++m_droppedLines;
        }
        if (end < 0) {
            if (!m_skipping)
                m_partial.append(bytes.constData() + position, length);
            break;
        }
        if (m_skipping) {
            m_skipping = false;
        } else {
            m_partial.append(bytes.constData() + position, length);
            lines.push_back(std::move(m_partial));
            m_partial = QByteArray();
        }
        position = end + 1;
    }
    return lines;
}

void LineBuffer::Clear()
{
    m_partial.clear();
    m_skipping = false;
}

} // namespace kalvren::electrum
