#pragma once

#include <string>

namespace kalvren::test {

// The creation code ("0x" and hex) of a contract that calls `target` ("0x" and 40 hex digits)
// with its own call data, no value and all its gas, and reverts when that call fails: a call
// of another contract's function through it is an internal call, whose call data the chain
// shows in no transaction to `target`.
inline std::string ForwardingContractCode(const std::string& target)
{
    // CALLDATACOPY the call data to memory 0; CALL(gas, target, 0, 0, size, 0, 0); on failure
    // jump to a REVERT.
    const std::string runtime = "366000600037" "60006000366000600073" + target.substr(2) + "5af1" "15602b57" "00" "5b60006000fd";
    // Creation: CODECOPY the 49-byte runtime that follows these 11 bytes and RETURN it.
    return "0x6031" "80600b6000396000f3" + runtime;
}

} // namespace kalvren::test
