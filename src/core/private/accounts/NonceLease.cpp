/*
 * Ties a nonce's hold to an object's lifetime: construction keeps the leased nonce, destruction
 * releases it unless sent.
 */
#include "accounts/NonceLease.h"

#include "accounts/NonceBook.h"

namespace kalvren {

NonceLease::NonceLease(std::string address, const uint256_t& nonce)
    : m_address(std::move(address))
    , m_nonce(nonce)
{
    NonceBook::Instance().Keep(m_address, m_nonce);
}

NonceLease::~NonceLease() { NonceBook::Instance().Release(m_address, m_nonce); }

} // namespace kalvren
