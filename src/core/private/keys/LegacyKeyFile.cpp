/*
 * Recovers the entropy from an old password-protected key file: the text is split at the colon,
 * key and IV are derived from the password, and the decrypted bytes count only if their hash
 * matches the stored one.
 */
#include "keys/LegacyKeyFile.h"

#include "crypto/AES256.h"
#include "crypto/SHA256.h"
#include "utils/Utils.h"

#include <openssl/crypto.h>

namespace kalvren::keys {
namespace {

constexpr int HASH_HEX_SIZE = 64;
constexpr std::size_t AES_BLOCK = 16;

} // namespace

bool DecryptLegacyKeyFile(const QByteArray& content, const QByteArray& passwordUtf8, secure_bytes_t& entropy)
{
    const int colon = content.indexOf(':');
    if (colon != HASH_HEX_SIZE)
        return false;
    // The cipher part starts at byte 65, so one block makes a file of 81 bytes.
    const secure_bytes_t stored(content.begin() + colon + 1, content.end());
    if (stored.empty() || stored.size() % AES_BLOCK != 0)
        return false;

    secure_bytes_t key = SHA256::dataToBytesHash(passwordUtf8.constData(), static_cast<std::size_t>(passwordUtf8.size()));
    secure_bytes_t iv(AES_BLOCK);
    for (std::size_t i = 0; i < AES_BLOCK; ++i)
        iv[i] = key[i] ^ key[AES_BLOCK + i];
    secure_bytes_t plain = AES256::decrypt(iv, key, stored);
    utils::Wipe(key);
    utils::Wipe(iv);

    std::string hash = SHA256::bytesToHexHash(plain);
    const bool matches = CRYPTO_memcmp(hash.data(), content.constData(), HASH_HEX_SIZE) == 0;
    utils::Wipe(hash);
    if (!matches) {
        utils::Wipe(plain);
        return false;
    }
    // The caller's buffer is touched only after a match; each false return leaves it as it was.
    utils::Wipe(entropy);
    entropy.swap(plain);
    return true;
}

} // namespace kalvren::keys
