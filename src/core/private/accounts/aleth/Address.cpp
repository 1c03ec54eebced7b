#include "accounts/aleth/Address.h"

#include "accounts/aleth/CommonData.h"

namespace dev {

Address const ZeroAddress;
Address const MaxAddress(fromHex("0xffffffffffffffffffffffffffffffffffffffff", WhenError::Raise));
Address const SystemAddress(fromHex("0xfffffffffffffffffffffffffffffffffffffffe", WhenError::Raise));

} // namespace dev
