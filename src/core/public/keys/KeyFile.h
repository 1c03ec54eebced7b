#pragma once

#include "keys/SecureTypes.h"

#include <QString>
#include <QUuid>

#include <optional>
#include <string>

// The wallet's key file "swaps.keys", the installation identity "swaps.uuid" and the private
// identity on the order-book service "swaps.identity", all in the data directory. The wallet operations run on the GUI thread (start-up wizard, settings) and
// fill the key generator; the identity may be asked for from any thread.
class KeyFile {
public:
    KeyFile() = delete;

    static QString GetKalvrenKeyFileName();
    static QString GetKalvrenUuidFileName();
    static QString GetPrivateIdentityFileName();

    static bool isKeyFileExists();
    // Whether the key file exists (nothing is created); false when it exists and `overwrite`
    // is false.
    static bool CreateKeyFile(bool overwrite);

    // Each save fails without touching anything when the key file exists and `overwrite` is
    // false, or when the key generator cannot be initialised. A failed write leaves the
    // previous key file as it was, and the key generator with the wallet it held before.
    // A new wallet of 16 bytes of entropy (12 words).
    static bool SaveNewKeyFile(const QString& password, bool overwrite);
    // The wallet of a 12, 15, 18, 21 or 24-word mnemonic.
    static bool SaveRestoredKeyFile(const QString& password, const QString& mnemonic, bool overwrite);

    // Opens the wallet and fills the key generator; false for a missing or damaged file or a
    // wrong password, with the key generator untouched. A file in the first, weaker form is
    // rewritten in the current form once opened. DecryptKeyFile, then OpenEntropy.
    static bool LoadKeyFile(const QString& password);
    // The slow half of LoadKeyFile, the password's key derivation: the wallet's entropy, or none
    // for a missing or damaged file or a wrong password. A file in the first form is rewritten in
    // the current one. Touches no key generator: any thread, one at a time.
    static std::optional<secure_bytes_t> DecryptKeyFile(const QString& password);
    // Fills the key generator with the decrypted `entropy`, which it wipes either way; false when
    // the generator refuses it (then untouched). GUI thread.
    static bool OpenEntropy(secure_bytes_t& entropy);
    // What a password change came to. Only `Changed` wrote anything; otherwise the file is as
    // it was and `oldPassword` still opens it.
    enum class PasswordChange {
        Changed,
        // `oldPassword` does not open the file (or there is no readable key file).
        OldPasswordRefused,
        // The file opened, but the new one could not be written.
        WriteFailed,
    };
    // Rewrites the key file under `newPassword` through an atomic owner-only replacement. The
    // key generator is not touched.
    static PasswordChange ChangePassword(const QString& newPassword, const QString& oldPassword);

    // The installation's identity, created at the first run that asks for it and kept for the
    // run (the life of the process's kalvren::ProcessStores); never the null uuid. A failure to store a new one is logged and the uuid then lasts
    // for this run only.
    static QUuid GetKalvrenUuid();
    // The braced lower-case text of GetKalvrenUuid.
    static QString GetKalvrenUuidString();
    static std::string GetKalvrenUuidStdString();

    // The installation's private identity on the order-book service (see keys/ServiceIdentity.h),
    // read from its owner-only file, which the first call creates. Nothing caches it: callers
    // keep it for as long as they need it. A failure to store a new one is logged and the value
    // then lasts for the caller's run only.
    static QString LoadPrivateIdentity();
};
