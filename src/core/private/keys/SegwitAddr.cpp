#include "keys/SegwitAddr.h"

#include "keys/Bech32.h"

namespace segwit_addr {
namespace {

// Regroups bit groups of width `from` into groups of width `to`, most significant bit first.
// With `pad` the last group is filled with zero bits; without it, leftover bits must be
// fewer than `from` and all zero.
bool ConvertBits(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& in, int from, int to, bool pad)
{
    std::uint32_t acc = 0;
    int bits = 0;
    const std::uint32_t maxv = (1u << to) - 1;
    for (const std::uint8_t value : in) {
        if ((value >> from) != 0)
            return false;
        acc = (acc << from) | value;
        bits += from;
        while (bits >= to) {
            bits -= to;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & maxv));
        }
    }
    if (pad) {
        if (bits > 0)
            out.push_back(static_cast<std::uint8_t>((acc << (to - bits)) & maxv));
    } else if (bits >= from || ((acc << (to - bits)) & maxv) != 0) {
        return false;
    }
    return true;
}

} // namespace

std::pair<int, std::vector<std::uint8_t>> decode(const std::string& hrp, const std::string& addr)
{
    const bech32::DecodeResult dec = bech32::decode(addr);
    if (dec.encoding == bech32::Encoding::INVALID || dec.hrp != hrp || dec.data.empty())
        return { -1, {} };

    const int version = dec.data[0];
    std::vector<std::uint8_t> program;
    if (!ConvertBits(program, std::vector<std::uint8_t>(dec.data.begin() + 1, dec.data.end()), 5, 8, false))
        return { -1, {} };
    if (program.size() < 2 || program.size() > 40 || version > 16)
        return { -1, {} };
    if (version == 0 && program.size() != 20 && program.size() != 32)
        return { -1, {} };
    const bech32::Encoding expected = version == 0 ? bech32::Encoding::BECH32 : bech32::Encoding::BECH32M;
    if (dec.encoding != expected)
        return { -1, {} };
    return { version, std::move(program) };
}

std::string encode(const std::string& hrp, int witver, const std::vector<std::uint8_t>& witprog)
{
    if (witver < 0 || witver > 16)
        return {};
    std::vector<std::uint8_t> values { static_cast<std::uint8_t>(witver) };
    ConvertBits(values, witprog, 8, 5, true);
    const auto encoding = witver == 0 ? bech32::Encoding::BECH32 : bech32::Encoding::BECH32M;
    std::string address = bech32::encode(hrp, values, encoding);
    // The decoder holds every limit (program length, total length, hrp), so a text it
    // refuses is no address.
    if (decode(hrp, address).first == -1)
        return {};
    return address;
}

} // namespace segwit_addr
