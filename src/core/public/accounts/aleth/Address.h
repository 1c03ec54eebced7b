#pragma once

#include "accounts/aleth/FixedHash.h"

namespace dev {

// A 20-byte Ethereum account address.
using Address = FixedHash<20>;

extern Address const ZeroAddress;   // 20 bytes 0x00
extern Address const MaxAddress;    // 20 bytes 0xff
extern Address const SystemAddress; // 19 bytes 0xff, then 0xfe

namespace eth {
using Address = dev::Address;
} // namespace eth

} // namespace dev
