#include "accounts/BitcoinDestinationForm.h"

#include "crypto/Base58.h"

#include <stdexcept>
#include <vector>

namespace kalvren {
namespace {

// The first characters a Base58Check address with this version byte can have: those of the
// smallest and the largest hash (Base58 keeps the order of payloads of one length).
bool HasLeadingCharacterOf(const std::string& address, std::uint8_t version)
{
    std::vector<std::uint8_t> payload(21, 0x00);
    payload[0] = version;
    const char lowest = crypto::EncodeBase58Check(payload).front();
    std::fill(payload.begin() + 1, payload.end(), 0xff);
    const char highest = crypto::EncodeBase58Check(payload).front();
    return address.front() == lowest || address.front() == highest;
}

} // namespace

void CheckDestinationForm(const std::string& address, const bitcoin::Network& network)
{
    if (address.empty())
        throw std::runtime_error("empty address");
    // Only version-0 witness programs are paid to: a taproot address ("…1p…") is refused too.
    const std::string witnessV0 = network.bech32Prefix + "1q";
    if (address.compare(0, witnessV0.size(), witnessV0) == 0)
        return;
    if (HasLeadingCharacterOf(address, network.payKeyHashVersion)
        || HasLeadingCharacterOf(address, network.payScriptHashVersion))
        return;
    throw std::runtime_error("unsupported address type");
}

} // namespace kalvren
