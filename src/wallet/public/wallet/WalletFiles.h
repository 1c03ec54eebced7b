#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace kalvren::core::api {
class IConfigurator;
}

// The wallet's files before and after it is open: the key file that the start-up wizard
// creates, restores or opens and the settings re-encrypt, and the local database of an earlier
// wallet. GUI thread (they fill and read the process's key generator), but for DecryptKeyFile.
namespace kalvren::wallet::files {

// What a password change came to. Only `Changed` wrote anything; otherwise the file is as it
// was and the old password still opens it.
enum class PasswordChange {
    Changed,
    // The old password does not open the file (or there is no readable key file).
    OldPasswordRefused,
    // The file opened, but the new one could not be written.
    WriteFailed,
};

bool KeyFileExists();
// The key file's entropy in one buffer (the keys' secure_bytes_t), wiped when the last of its
// holders lets go.
using SharedEntropy = std::shared_ptr<std::vector<std::uint8_t>>;
// The opening of the key file with `password` in its two halves: the slow decryption, on any
// thread, one at a time (null for a missing or damaged file or a wrong password), then the key
// generator filled with what it gave, which wipes it; see KeyFile.
SharedEntropy DecryptKeyFile(const QString& password);
bool OpenDecryptedKeyFile(std::vector<std::uint8_t>& entropy);
// Whether `words` are a valid recovery phrase; the copies made to check them are wiped.
bool IsRecoveryPhraseValid(const QString& words);
// Writes a key file of fresh keys, or of the keys of the recovery phrase `words`, under
// `password` over any earlier one; false when it could not be written.
bool CreateKeyFile(const QString& password);
bool RestoreKeyFile(const QString& password, const QString& words);
// The recovery phrase of the keys in the key generator, to show once after CreateKeyFile.
QString RecoveryPhrase();
// Rewrites the key file under `newPassword` through an atomic owner-only replacement; the key
// generator is not touched.
PasswordChange ChangePassword(const QString& newPassword, const QString& oldPassword);

// Moves the local database of an earlier wallet (under the configured network's name) aside, so
// that a new wallet starts with empty tables. True when there is none, or it went; false, logged,
// when it stays in use. `configurator` may be null: the default configuration then.
bool MoveEarlierDatabaseAside(core::api::IConfigurator* configurator);

// Closes the calling thread's database connection, at the program's end.
void CloseThreadDatabase();

} // namespace kalvren::wallet::files
