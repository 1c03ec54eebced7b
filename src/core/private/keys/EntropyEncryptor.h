#pragma once

#include "keys/SecureTypes.h"

#include <QByteArray>
#include <QString>

namespace kalvren {

// Reads and writes the wallet entropy in the key file.
//
// Written form: one line of ASCII text without a line end, fields separated by ":"
//     kalvren-keys:2:scrypt:<N>:<r>:<p>:<salt>:<nonce>:<ciphertext>:<tag>
// N, r and p are the scrypt cost parameters in decimal (written as 32768, 8 and 1); salt (16
// random bytes), nonce (12 random bytes), ciphertext (as long as the entropy) and tag (16 bytes)
// are lower-case hex. The key is scrypt(UTF-8 password, salt, N, r, p), 32 bytes; the cipher is
// AES-256-GCM, whose associated data is the text up to and including the ":" before the
// ciphertext, so no field can be changed unnoticed. A wrong password fails the tag check.
//
// The first form ("hex SHA-256 of the entropy" ":" AES-256-CBC ciphertext) is still read; a
// caller told that the file was in that form rewrites it with SaveEntropy.
class EntropyEncryptor {
public:
    enum class Form { Current, Legacy };

    // Replaces the file atomically, owner-only; false on any failure, the old file then stays.
    static bool SaveEntropy(const QString& path, const secure_bytes_t& entropy, const QString& password);
    // False when the file cannot be read, is damaged or the password is wrong; `entropy` is
    // then left as it was.
    static bool LoadEntropy(const QString& path, secure_bytes_t& entropy, const QString& password, Form* form = nullptr);

    // The file content in the written form, or empty when encryption failed.
    static QByteArray Encrypt(const secure_bytes_t& entropy, const QString& password);
    static bool Decrypt(const QByteArray& content, const QString& password, secure_bytes_t& entropy, Form* form = nullptr);
};

} // namespace kalvren
