/*
 * Loads the key pair of a derivation path into its own buffers and wipes the secret on
 * destruction.
 */
#include "accounts/SigningKey.h"

#include "keys/KeyGenerator.h"
#include "utils/Utils.h"

#include <algorithm>

namespace kalvren {

SigningKey::SigningKey(const std::string& derivationPath)
{
    const auto& keys = KeyGenerator::Instance();
    m_publicKey = keys.GetRawPublicKey(derivationPath);
    secure_bytes_t secret = keys.GetRawPrivateKey(derivationPath);
    // The secret's size must match exactly, since the copy below fills a buffer of fixed size.
    m_valid = m_publicKey.size() == 33 && secret.size() == m_secret.size();
    if (m_valid)
        std::copy(secret.begin(), secret.end(), m_secret.begin());
    utils::Wipe(secret);
}

SigningKey::~SigningKey() { utils::ZeroMemorySecure(m_secret.data(), m_secret.size()); }

} // namespace kalvren
