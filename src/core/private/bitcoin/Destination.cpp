#include "bitcoin/Destination.h"

#include "bitcoin/Bech32.h"
#include "bitcoin/PaymentAddress.h"


namespace kalvren::bitcoin {

std::optional<Script> DecodeDestination(const std::string& address, const Network& network)
{
    if (const auto program = bech32::DecodeWitnessV0(network.bech32Prefix, address)) {
        Script script;
        script.Add(Opcode::PushSize0).AddPush(*program);
        return script;
    }
    if (const auto payment = PaymentAddress::Decode(address))
        return payment->OutputScript(network);
    return std::nullopt;
}

} // namespace kalvren::bitcoin
