#include "bitcoin/Destination.h"

#include "bitcoin/PaymentAddress.h"
#include "keys/SegwitAddr.h"

namespace kalvren::bitcoin {

std::optional<Script> DecodeDestination(const std::string& address, const Network& network)
{
    // Only version-0 programs of 20 or 32 bytes are paid to as witness outputs.
    const auto [version, program] = segwit_addr::decode(network.bech32Prefix, address);
    if (version == 0 && (program.size() == 20 || program.size() == 32)) {
        Script script;
        script.Add(Opcode::PushSize0).AddPush(program);
        return script;
    }
    if (const auto payment = PaymentAddress::Decode(address))
        return payment->OutputScript(network);
    return std::nullopt;
}

} // namespace kalvren::bitcoin
