#pragma once

#include "accounts/aleth/Common.h"

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace dev {

// Writes Ethereum's recursive length prefix (RLP) encoding: byte strings, non-negative
// integers and lists nested to any depth. A list is opened with its item count; its header is
// inserted in place when the last item arrives, so no list size is needed in advance.
// Failures raise RLPException with a comment.
class RLPStream {
public:
    RLPStream() = default;

    // One byte string; with `compact`, leading zero bytes are dropped first.
    RLPStream& append(bytesConstRef value, bool compact = false);
    RLPStream& append(bytes const& value, bool compact = false) { return append(bytesConstRef(value), compact); }
    // The characters of a text as a byte string.
    RLPStream& append(char const* text);
    RLPStream& append(std::string const& text);
    // One non-negative integer; a negative one raises RLPException.
    RLPStream& append(bigint const& value);
    RLPStream& append(u256 const& value) { return append(bigint(value)); }
    template <class Integer, std::enable_if_t<std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>, int> = 0>
    RLPStream& append(Integer value)
    {
        return append(bigint(value));
    }

    // Opens a list of `items` items; 0 writes the empty list at once, as one item.
    RLPStream& appendList(std::size_t items);
    // One complete list whose payload is the given, already encoded items.
    RLPStream& appendList(bytesConstRef payload);
    // Already encoded bytes, counted as `items` items.
    RLPStream& appendRaw(bytesConstRef encoded, std::size_t items = 1);

    // A long-form header: base + (bytes of count), then count big-endian.
    void pushCount(std::size_t count, byte base);
    // Bookkeeping after every append: closes each list that has received all its items.
    void noteAppended(std::size_t items = 1);

    // The encoding; raises RLPException while a list is still open.
    bytes const& out() const;

private:
    void appendBytes(bytesConstRef data);

    bytes m_out;
    // (items still expected, offset of the list's payload in m_out), innermost list last.
    std::vector<std::pair<std::size_t, std::size_t>> m_listStack;
};

// The encoding of a single value.
template <class T>
bytes rlp(T const& value)
{
    RLPStream stream;
    stream.append(value);
    return stream.out();
}

// The encoding of the empty list.
bytes rlpList();

extern bytes const RLPNull;      // the empty byte string: 0x80
extern bytes const RLPEmptyList; // the empty list: 0xc0

} // namespace dev
