#pragma once

#include <cstdint>
#include <stdexcept>

namespace kalvren::bitcoin {

// The script operations this program writes.
enum class Opcode : std::uint8_t {
    PushSize0 = 0x00,
    PushData1 = 0x4c,
    PushData2 = 0x4d,
    PushData4 = 0x4e,
    PushNegative1 = 0x4f,
    PushPositive1 = 0x51,
    PushPositive16 = 0x60,
    Drop = 0x75,
    Dup = 0x76,
    Equal = 0x87,
    EqualVerify = 0x88,
    Hash160 = 0xa9,
    CheckSig = 0xac,
    CheckMultisig = 0xae,
    CheckLockTimeVerify = 0xb1,
};

// OP_1 … OP_16 for 1 … 16; throws std::out_of_range for any other number.
inline Opcode SmallNumberOpcode(int number)
{
    if (number < 1 || number > 16)
        throw std::out_of_range("no small-number opcode for this value");
    return static_cast<Opcode>(static_cast<int>(Opcode::PushPositive1) + number - 1);
}

} // namespace kalvren::bitcoin
