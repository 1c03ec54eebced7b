#pragma once

#include "bitcoin/Endorsement.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kalvren {

// The key generator's key pair at one derivation path, held for one signing job. The secret
// is wiped when the object goes, however the job ends.
class SigningKey {
public:
    explicit SigningKey(const std::string& derivationPath);
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    // False when the generator gave no 33-byte public key or no 32-byte secret.
    bool IsValid() const { return m_valid; }
    const std::vector<std::uint8_t>& PublicKey() const { return m_publicKey; }
    const bitcoin::SecretKey& Secret() const { return m_secret; }

private:
    std::vector<std::uint8_t> m_publicKey;
    bitcoin::SecretKey m_secret {};
    bool m_valid = false;
};

} // namespace kalvren
