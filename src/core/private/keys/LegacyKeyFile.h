#pragma once

#include "keys/SecureTypes.h"

#include <QByteArray>

namespace kalvren::keys {

// Reads the key file's first form, which is no longer written:
//   64 lower-case hex digits of SHA-256(entropy) ":" AES-256-CBC(entropy), no padding,
// with key = SHA-256(UTF-8 password) and IV[i] = key[i] XOR key[16 + i]. Only the first ":"
// separates. True and `entropy` filled when the decrypted bytes match the stored hash; false for
// a wrong password or a damaged file, and for a cipher part that is not whole 16-byte blocks
// (such a file was cut short when written and cannot be decrypted).
bool DecryptLegacyKeyFile(const QByteArray& content, const QByteArray& passwordUtf8, secure_bytes_t& entropy);

} // namespace kalvren::keys
