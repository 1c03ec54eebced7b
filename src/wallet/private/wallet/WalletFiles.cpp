#include "wallet/WalletFiles.h"

#include "api/IConfigurator.h"
#include "common/Log.h"
#include "common/SysPaths.h"
#include "config/Config.h"
#include "database/KalvrenDatabase.h"
#include "database/SqlDatabase.h"
#include "database/SqlDatabaseConfig.h"
#include "keys/KeyFile.h"
#include "keys/KeyGenerator.h"
#include "utils/Utils.h"

#include <QFileInfo>

#include <optional>
#include <utility>

namespace kalvren::wallet::files {

bool KeyFileExists() { return KeyFile::isKeyFileExists(); }

SharedEntropy DecryptKeyFile(const QString& password)
{
    std::optional<secure_bytes_t> entropy = KeyFile::DecryptKeyFile(password);
    if (!entropy)
        return nullptr;
    return SharedEntropy(new secure_bytes_t(std::move(*entropy)), [](secure_bytes_t* bytes) {
        utils::Wipe(*bytes);
        delete bytes;
    });
}

bool OpenDecryptedKeyFile(secure_bytes_t& entropy) { return KeyFile::OpenEntropy(entropy); }

bool IsRecoveryPhraseValid(const QString& words)
{
    secure_string_t utf8 = words.toStdString();
    const bool valid = KeyGenerator::Instance().IsMnemonicValid(utf8);
    utils::Wipe(utf8);
    return valid;
}

bool CreateKeyFile(const QString& password) { return KeyFile::SaveNewKeyFile(password, true); }

bool RestoreKeyFile(const QString& password, const QString& words)
{
    return KeyFile::SaveRestoredKeyFile(password, words, true);
}

QString RecoveryPhrase()
{
    const auto& words = KeyGenerator::Instance().GetPrivateData().mnemonic;
    return QString::fromUtf8(words.data(), static_cast<int>(words.size()));
}

PasswordChange ChangePassword(const QString& newPassword, const QString& oldPassword)
{
    switch (KeyFile::ChangePassword(newPassword, oldPassword)) {
    case KeyFile::PasswordChange::Changed:
        return PasswordChange::Changed;
    case KeyFile::PasswordChange::OldPasswordRefused:
        return PasswordChange::OldPasswordRefused;
    case KeyFile::PasswordChange::WriteFailed:
        break;
    }
    return PasswordChange::WriteFailed;
}

bool MoveEarlierDatabaseAside(core::api::IConfigurator* configurator)
{
    using core::database::KalvrenDatabase;
    syspaths::CreateKalvrenDatabasePath();
    config::Config config;
    if (configurator)
        configurator->GetConfig(config);
    core::database::SqlDatabaseConfig database(config);
    database.SetDatabasePath(syspaths::GetKalvrenDatabasePath());
    // Without a file name the path is the data folder itself, key file and all.
    if (database.database_name.isEmpty() || QFileInfo(database.GetDatabaseFile()).isDir())
        return true;
    if (!KalvrenDatabase::CheckDatabaseExists(database) || KalvrenDatabase::RemoveDatabase(database))
        return true;
    KLOG(log::Database, log::error) << "The earlier wallet's database " << database.GetDatabaseFile() << " stays in place";
    return false;
}

void CloseThreadDatabase() { core::database::SqlDatabase::Remove(); }

} // namespace kalvren::wallet::files
