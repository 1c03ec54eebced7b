#include "accounts/aleth/RLPStream.h"

#include "accounts/aleth/Exceptions.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

// The number of bytes needed to write `value` big-endian (0 for 0).
template <class Number>
std::size_t bytesRequired(Number value)
{
    std::size_t count = 0;
    for (; value != 0; value >>= 8)
        ++count;
    return count;
}

[[noreturn]] void raise(char const* comment)
{
    BOOST_THROW_EXCEPTION(dev::RLPException() << dev::errinfo_comment(comment));
}

} // namespace

namespace dev {

RLPStream& RLPStream::append(bytesConstRef value, bool compact)
{
    if (compact) {
        std::size_t zeros = 0;
        while (zeros < value.size() && value[zeros] == 0)
            ++zeros;
        value = value.cropped(zeros);
    }
    if (value.size() == 1 && value[0] < 0x80) {
        m_out.push_back(value[0]);
    } else {
        if (value.size() < 56)
            m_out.push_back(static_cast<byte>(0x80 + value.size()));
        else
            pushCount(value.size(), 0xb7);
        appendBytes(value);
    }
    noteAppended(1);
    return *this;
}

RLPStream& RLPStream::append(char const* text)
{
    return append(bytesConstRef(reinterpret_cast<byte const*>(text), std::strlen(text)));
}

RLPStream& RLPStream::append(std::string const& text)
{
    return append(bytesConstRef(reinterpret_cast<byte const*>(text.data()), text.size()));
}

RLPStream& RLPStream::append(bigint const& value)
{
    // Shifting a negative number never reaches 0, and RLP has no negative integers.
    if (value < 0)
        raise("Negative number in RLP");
    if (value == 0) {
        m_out.push_back(0x80);
    } else if (value < 0x80) {
        m_out.push_back(static_cast<byte>(value));
    } else {
        std::size_t const count = bytesRequired(value);
        if (count < 56) {
            m_out.push_back(static_cast<byte>(0x80 + count));
        } else {
            std::size_t const countBytes = bytesRequired(count);
            if (0xb7 + countBytes > 0xff)
                raise("Number too large for RLP");
            m_out.push_back(static_cast<byte>(0xb7 + countBytes));
            std::size_t const at = m_out.size();
            m_out.resize(at + countBytes);
            toBigEndian(count, bytesRef(m_out.data() + at, countBytes));
        }
        std::size_t const at = m_out.size();
        m_out.resize(at + count);
        toBigEndian(value, bytesRef(m_out.data() + at, count));
    }
    noteAppended(1);
    return *this;
}

RLPStream& RLPStream::appendList(std::size_t items)
{
    if (items == 0) {
        m_out.push_back(0xc0);
        noteAppended(1);
    } else {
        m_listStack.emplace_back(items, m_out.size());
    }
    return *this;
}

RLPStream& RLPStream::appendList(bytesConstRef payload)
{
    if (payload.size() < 56)
        m_out.push_back(static_cast<byte>(0xc0 + payload.size()));
    else
        pushCount(payload.size(), 0xf7);
    appendBytes(payload);
    noteAppended(1);
    return *this;
}

RLPStream& RLPStream::appendRaw(bytesConstRef encoded, std::size_t items)
{
    appendBytes(encoded);
    noteAppended(items);
    return *this;
}

void RLPStream::pushCount(std::size_t count, byte base)
{
    std::size_t const countBytes = bytesRequired(count);
    if (countBytes + base > 0xff)
        raise("Count too large for RLP");
    m_out.push_back(static_cast<byte>(base + countBytes));
    std::size_t const at = m_out.size();
    m_out.resize(at + countBytes);
    toBigEndian(count, bytesRef(m_out.data() + at, countBytes));
}

void RLPStream::noteAppended(std::size_t items)
{
    while (items != 0 && !m_listStack.empty()) {
        auto& innermost = m_listStack.back();
        if (innermost.first < items)
            BOOST_THROW_EXCEPTION(RLPException() << errinfo_comment("itemCount too large")
                                                 << errinfo_required(innermost.first) << errinfo_got(items));
        innermost.first -= items;
        if (innermost.first != 0)
            return;

        std::size_t const start = innermost.second;
        m_listStack.pop_back();
        std::size_t const payloadSize = m_out.size() - start;
        std::size_t const sizeBytes = payloadSize < 56 ? 0 : bytesRequired(payloadSize);
        if (0xf7 + sizeBytes > 0xff)
            raise("itemCount too large for RLP");

        // Make room for the header by moving the payload once, then write the header in front.
        std::size_t const headerSize = 1 + sizeBytes;
        m_out.resize(m_out.size() + headerSize);
        std::memmove(m_out.data() + start + headerSize, m_out.data() + start, payloadSize);
        if (payloadSize < 56) {
            m_out[start] = static_cast<byte>(0xc0 + payloadSize);
        } else {
            m_out[start] = static_cast<byte>(0xf7 + sizeBytes);
            toBigEndian(payloadSize, bytesRef(m_out.data() + start + 1, sizeBytes));
        }
        // The completed list is one item of the list around it.
        items = 1;
    }
}

bytes const& RLPStream::out() const
{
    if (!m_listStack.empty())
        raise("listStack is not empty");
    return m_out;
}

void RLPStream::appendBytes(bytesConstRef data)
{
    if (data.empty())
        return;
    // Bytes taken from this stream's own output would be invalidated by growing it: copy them first.
    std::less<byte const*> const before;
    bool const ownOutput = !before(data.data(), m_out.data()) && before(data.data(), m_out.data() + m_out.size());
    if (ownOutput) {
        bytes const copy = data.toVector();
        m_out.insert(m_out.end(), copy.begin(), copy.end());
    } else {
        m_out.insert(m_out.end(), data.begin(), data.end());
    }
}

bytes rlpList()
{
    RLPStream stream;
    stream.appendList(0);
    return stream.out();
}

bytes const RLPNull = rlp("");
bytes const RLPEmptyList = rlpList();

} // namespace dev
