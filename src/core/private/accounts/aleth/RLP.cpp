#include "accounts/aleth/RLP.h"

#include "accounts/aleth/CommonData.h"
#include "accounts/aleth/Exceptions.h"

#include <algorithm>
#include <ios>
#include <limits>

namespace {

using dev::bytesConstRef;
using dev::RLP;

// How items taken out of a list are read: errors raise, and an item may not run past its list.
constexpr RLP::Strictness ItemStrictness = RLP::ThrowOnError | RLP::RejectUndersize;
// How items are read for printing.
constexpr RLP::Strictness PrintStrictness = RLP::ThrowOnError | RLP::RejectOversize | RLP::RejectUndersize;
constexpr std::size_t MaxPrintDepth = 64;

// The first item of a sequence of items, cropped to its encoded size.
bytesConstRef firstItem(bytesConstRef items)
{
    return items.cropped(0, RLP(items, ItemStrictness).actualSize());
}

void streamOut(std::ostream& out, RLP const& item, std::size_t depth)
{
    if (depth > MaxPrintDepth) {
        out << "<max-depth-reached>";
    } else if (item.isNull()) {
        out << "null";
    } else if (item.isInt()) {
        out << std::showbase << std::hex << dev::fromBigEndian<dev::bigint>(item.payload()) << std::dec << std::noshowbase;
    } else if (item.isData()) {
        out << dev::escaped(item.toString(RLP::AllowNonCanonical), false);
    } else {
        out << "[";
        char const* separator = " ";
        for (RLP const child : item) {
            out << separator;
            streamOut(out, RLP(child.data(), PrintStrictness), depth + 1);
            separator = ", ";
        }
        out << " ]";
    }
}

} // namespace

namespace dev {

RLP::RLP(bytesConstRef data, Strictness strictness)
    : m_data(data)
{
    if (strictness & RejectOversize) {
        std::size_t const size = actualSize();
        if (size < m_data.size()) {
            if (strictness & ThrowOnError)
                BOOST_THROW_EXCEPTION(OversizeRLP() << errinfo_comment("Actual size: " + std::to_string(size)
                                          + ", data size: " + std::to_string(m_data.size())));
            m_data = {};
        }
    }
    if ((strictness & RejectUndersize) && m_data.data()) {
        std::size_t const size = actualSize();
        if (size > m_data.size()) {
            if (strictness & ThrowOnError)
                BOOST_THROW_EXCEPTION(UndersizeRLP() << errinfo_comment("Actual size: " + std::to_string(size)
                                          + ", data size: " + std::to_string(m_data.size())));
            m_data = {};
        }
    }
}

std::size_t RLP::actualSize() const
{
    if (isNull())
        return 0;
    if (m_data[0] < 0x80)
        return 1;
    return payloadOffset() + length();
}

std::size_t RLP::length() const
{
    if (isNull())
        return 0;
    requireGood();
    byte const first = m_data[0];
    if (first < 0x80)
        return 1;
    if (first <= 0xb7)
        return first - 0x80;
    if (first < 0xc0)
        return longLength(first - 0xb7);
    if (first <= 0xf7)
        return first - 0xc0;
    return longLength(first - 0xf7);
}

std::size_t RLP::longLength(std::size_t lengthBytes) const
{
    if (m_data.size() <= lengthBytes)
        BOOST_THROW_EXCEPTION(BadRLP());
    if (m_data[1] == 0)
        BOOST_THROW_EXCEPTION(BadRLP());
    auto const length = fromBigEndian<std::uint64_t>(m_data.cropped(1, lengthBytes));
    if (length < 56)
        BOOST_THROW_EXCEPTION(BadRLP());
    // Keeps header plus payload representable, so sizes never wrap.
    if (length >= std::numeric_limits<std::uint64_t>::max() - 256)
        BOOST_THROW_EXCEPTION(UndersizeRLP());
    return static_cast<std::size_t>(length);
}

std::size_t RLP::payloadOffset() const
{
    if (isNull())
        return 0;
    byte const first = m_data[0];
    if (first < 0x80)
        return 0;
    if (first <= 0xb7)
        return 1;
    if (first < 0xc0)
        return 1 + first - 0xb7;
    if (first <= 0xf7)
        return 1;
    return 1 + first - 0xf7;
}

void RLP::requireGood() const
{
    if (isNull())
        BOOST_THROW_EXCEPTION(BadRLP());
    // A single byte below 0x80 must stand for itself.
    if (m_data[0] == 0x81 && (m_data.size() < 2 || m_data[1] < 0x80))
        BOOST_THROW_EXCEPTION(BadRLP());
}

bool RLP::isInt() const
{
    if (isNull())
        return false;
    requireGood();
    byte const first = m_data[0];
    if (first < 0x80)
        return first != 0;
    if (first == 0x80)
        return true;
    if (first <= 0xb7) {
        if (m_data.size() < 2)
            BOOST_THROW_EXCEPTION(BadRLP());
        return m_data[1] != 0;
    }
    if (first < 0xc0) {
        std::size_t const offset = 1 + first - 0xb7;
        if (m_data.size() <= offset)
            BOOST_THROW_EXCEPTION(BadRLP());
        return m_data[offset] != 0;
    }
    return false;
}

bytesConstRef RLP::payload() const
{
    std::size_t const size = length();
    std::size_t const offset = payloadOffset();
    // A payload cut short by the end of the data is malformed, not empty.
    if (size > m_data.size() || offset > m_data.size() - size)
        BOOST_THROW_EXCEPTION(BadRLP());
    return m_data.cropped(offset, size);
}

std::size_t RLP::items() const
{
    if (!isList())
        return 0;
    std::size_t count = 0;
    for (bytesConstRef rest = payload(); !rest.empty(); rest = rest.cropped(firstItem(rest).size()))
        ++count;
    return count;
}

RLP RLP::operator[](std::size_t position) const
{
    if (position < m_lastIndex) {
        m_lastItem = firstItem(payload());
        m_lastEnd = m_lastItem.size();
        m_lastIndex = 0;
    }
    while (m_lastIndex < position && !m_lastItem.empty()) {
        m_lastItem = firstItem(payload().cropped(m_lastEnd));
        m_lastEnd += m_lastItem.size();
        ++m_lastIndex;
    }
    return RLP(m_lastItem, ItemStrictness);
}

RLP::iterator RLP::begin() const
{
    if (!isList())
        return end();
    bytesConstRef const items = payload();
    bytesConstRef const first = firstItem(items);
    return iterator(first, items.size() - first.size());
}

RLP::iterator RLP::end() const
{
    // Lists end right behind their payload; other items have nothing to walk.
    bytesConstRef const range = isList() ? payload() : m_data;
    return iterator(range.cropped(range.size(), 0), 0);
}

RLP::iterator& RLP::iterator::operator++()
{
    bytesConstRef const behind = m_current.cropped(m_current.size(), 0);
    if (m_remaining != 0) {
        m_current = firstItem(bytesConstRef(behind.data(), m_remaining));
        m_remaining -= std::min(m_remaining, m_current.size());
    } else {
        m_current = behind;
    }
    return *this;
}

RLP RLP::iterator::operator*() const
{
    return RLP(m_current, ItemStrictness);
}

u256 RLP::toInt(Strictness flags) const
{
    requireGood();
    if (isData() && ((flags & AllowNonCanonical) || isInt())) {
        bytesConstRef const value = payload();
        if (!((flags & RejectOversize) && value.size() > 32))
            return fromBigEndian<u256>(value.cropped(value.size() > 32 ? value.size() - 32 : 0));
    }
    if (flags & ThrowOnError)
        BOOST_THROW_EXCEPTION(BadCast());
    return 0;
}

FixedHash<20> RLP::toHash(Strictness flags) const
{
    requireGood();
    bytesConstRef const value = payload();
    bool const fits = isData() && !((flags & RejectOversize) && value.size() > 20)
        && !((flags & RejectUndersize) && value.size() < 20);
    if (!fits) {
        if (flags & ThrowOnError)
            BOOST_THROW_EXCEPTION(BadCast());
        return {};
    }
    FixedHash<20> hash;
    std::size_t const count = std::min<std::size_t>(value.size(), 20);
    std::copy(value.begin(), value.begin() + count, hash.begin() + (20 - count));
    return hash;
}

bytes RLP::toBytes(Strictness flags) const
{
    if (!isData()) {
        if (flags & ThrowOnError)
            BOOST_THROW_EXCEPTION(BadCast());
        return {};
    }
    return payload().toVector();
}

std::string RLP::toString(Strictness flags) const
{
    bytes const value = toBytes(flags);
    return { value.begin(), value.end() };
}

std::ostream& operator<<(std::ostream& out, RLP const& item)
{
    streamOut(out, item, 0);
    return out;
}

} // namespace dev
