#include "accounts/NonceLease.h"

#include "accounts/NonceBook.h"

namespace kalvren {

NonceLease::~NonceLease() { NonceBook::Instance().Release(m_address, m_nonce); }

} // namespace kalvren
