#include "keys/KeyFile.h"

#include "common/Log.h"
#include "common/ProcessStore.h"
#include "common/SysPaths.h"
#include "keys/EntropyEncryptor.h"
#include "keys/InstallationUuid.h"
#include "keys/KeyGenerator.h"
#include "utils/Utils.h"

#include <QDir>
#include <QFileInfo>

#include <functional>
#include <mutex>

using kalvren::EntropyEncryptor;
using kalvren::KeyGenerator;

namespace {

const char* const KEY_FILE_NAME = "swaps.keys";
const char* const UUID_FILE_NAME = "swaps.uuid";
const char* const PRIVATE_IDENTITY_FILE_NAME = "swaps.identity";
constexpr std::uint8_t NEW_WALLET_ENTROPY_BYTES = 16;

bool MayWrite(bool overwrite)
{
    return overwrite || !KeyFile::isKeyFileExists();
}

// Runs the initialiser and writes the wallet it made. A wallet that could not be written is not
// kept: the key generator gets back the one it held, which the key file still holds too.
bool InitAndSave(const std::function<bool(KeyGenerator&)>& init, const QString& password)
{
    KeyGenerator& generator = KeyGenerator::Instance();
    KeyGenerator::Snapshot previous;
    generator.TakeSnapshot(previous);
    if (!init(generator))
        return false;
    if (EntropyEncryptor::SaveEntropy(KeyFile::GetKalvrenKeyFileName(), generator.GetPrivateData().entropy, password))
        return true;
    generator.Restore(previous);
    return false;
}

} // namespace

QString KeyFile::GetKalvrenKeyFileName()
{
    kalvren::syspaths::CreateKalvrenKeysPath();
    return QDir::fromNativeSeparators(kalvren::syspaths::GetKalvrenKeysPath() + "/" + KEY_FILE_NAME);
}

QString KeyFile::GetKalvrenUuidFileName()
{
    kalvren::syspaths::CreateKalvrenUuidPath();
    return QDir::fromNativeSeparators(kalvren::syspaths::GetKalvrenUuidPath() + "/" + UUID_FILE_NAME);
}

QString KeyFile::GetPrivateIdentityFileName()
{
    kalvren::syspaths::CreateKalvrenUuidPath();
    return QDir::fromNativeSeparators(kalvren::syspaths::GetKalvrenUuidPath() + "/" + PRIVATE_IDENTITY_FILE_NAME);
}

bool KeyFile::isKeyFileExists()
{
    return QFileInfo::exists(GetKalvrenKeyFileName());
}

bool KeyFile::CreateKeyFile(bool overwrite)
{
    return MayWrite(overwrite) && isKeyFileExists();
}

bool KeyFile::SaveNewKeyFile(const QString& password, bool overwrite)
{
    if (!MayWrite(overwrite))
        return false;
    return InitAndSave([](KeyGenerator& generator) { return generator.InitNew(NEW_WALLET_ENTROPY_BYTES); }, password);
}

bool KeyFile::SaveRestoredKeyFile(const QString& password, const QString& mnemonic, bool overwrite)
{
    if (!MayWrite(overwrite))
        return false;
    QByteArray utf8 = mnemonic.toUtf8();
    secure_string_t words(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    kalvren::utils::ZeroMemorySecure(utf8.data(), static_cast<std::size_t>(utf8.size()));
    const bool saved = InitAndSave([&words](KeyGenerator& generator) { return generator.InitMnemonic(words); }, password);
    kalvren::utils::Wipe(words);
    return saved;
}

bool KeyFile::LoadKeyFile(const QString& password)
{
    std::optional<secure_bytes_t> entropy = DecryptKeyFile(password);
    return entropy && OpenEntropy(*entropy);
}

std::optional<secure_bytes_t> KeyFile::DecryptKeyFile(const QString& password)
{
    const QString path = GetKalvrenKeyFileName();
    secure_bytes_t entropy;
    EntropyEncryptor::Form form = EntropyEncryptor::Form::Current;
    if (!QFileInfo::exists(path) || !EntropyEncryptor::LoadEntropy(path, entropy, password, &form))
        return std::nullopt;
    // A file that cannot be upgraded now stays readable as it is and is tried again at the next
    // opening.
    if (form == EntropyEncryptor::Form::Legacy && !EntropyEncryptor::SaveEntropy(path, entropy, password)) {
        KLOG(kalvren::log::Swaps, kalvren::log::error) << "Cannot rewrite the key file " << path << " in the current form";
    }
    return entropy;
}

bool KeyFile::OpenEntropy(secure_bytes_t& entropy)
{
    const bool opened = KeyGenerator::Instance().InitRawEntropy(entropy);
    kalvren::utils::Wipe(entropy);
    return opened;
}

KeyFile::PasswordChange KeyFile::ChangePassword(const QString& newPassword, const QString& oldPassword)
{
    const QString path = GetKalvrenKeyFileName();
    secure_bytes_t entropy;
    if (!QFileInfo::exists(path) || !EntropyEncryptor::LoadEntropy(path, entropy, oldPassword))
        return PasswordChange::OldPasswordRefused;
    const bool written = EntropyEncryptor::SaveEntropy(path, entropy, newPassword);
    kalvren::utils::Wipe(entropy);
    if (!written) {
        KLOG(kalvren::log::Swaps, kalvren::log::error) << "Cannot write the key file " << path << " under the new password";
        return PasswordChange::WriteFailed;
    }
    return PasswordChange::Changed;
}

QUuid KeyFile::GetKalvrenUuid()
{
    kalvren::keys::InstallationUuidCache& cache = kalvren::keys::InstallationUuidCache::Live();
    const std::lock_guard<std::mutex> lock(cache.mutex);
    if (cache.uuid.isNull())
        cache.uuid = kalvren::keys::LoadOrCreateInstallationUuid(GetKalvrenUuidFileName()).uuid;
    return cache.uuid;
}

QString KeyFile::GetKalvrenUuidString()
{
    return GetKalvrenUuid().toString();
}

std::string KeyFile::GetKalvrenUuidStdString()
{
    return GetKalvrenUuidString().toStdString();
}

QString KeyFile::LoadPrivateIdentity()
{
    return kalvren::keys::LoadOrCreatePrivateIdentity(GetPrivateIdentityFileName()).value;
}
