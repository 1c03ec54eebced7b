#pragma once

#include "common/Numbers.h"

#include <string>

namespace kalvren {

// A build's hold on its nonce (see NonceBook): while it lives the nonce stays the build's until
// broadcast; when the last copy of the built transaction's data goes away unbroadcast, the
// nonce is free for the next build.
class NonceLease {
public:
    NonceLease(std::string address, const uint256_t& nonce);
    ~NonceLease();
    NonceLease(const NonceLease&) = delete;
    NonceLease& operator=(const NonceLease&) = delete;

private:
    const std::string m_address;
    const uint256_t m_nonce;
};

} // namespace kalvren
