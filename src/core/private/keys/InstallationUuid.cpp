#include "keys/InstallationUuid.h"

#include "common/Log.h"
#include "common/ProcessStore.h"
#include "keys/OwnerOnlyFile.h"
#include "keys/ServiceIdentity.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <optional>
#include <utility>

namespace kalvren::keys {
namespace {

// The file's first line, up to the first zero byte (QLatin1String of the raw data stops there).
QString FirstLine(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = file.readLine(256);
    return QLatin1String(line.constData());
}

// Keeps the unreadable file for inspection under a name no other file has.
bool MoveAside(const QString& path)
{
    const QString stem = path + ".unreadable-" + QDateTime::currentDateTimeUtc().toString("yyyyMMddhhmmss");
    QString target = stem;
    for (int i = 1; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++i)
        target = stem + "-" + QString::number(i);
    return QFile::rename(path, target);
}

// The value the file at `path` holds, or a new one stored in its place. `read` gives the value
// of a first line (empty when it holds none), `create` a new value, `text` a value's stored text.
template <typename Value, typename Read, typename Create, typename Text>
std::pair<Value, bool> LoadOrCreate(const QString& path, const char* what, Read read, Create create, Text text)
{
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink()) {
        const auto value = read(FirstLine(path));
        if (value)
            return { *value, true };
        KLOG(log::Common, log::error) << what << " file " << path << " is unreadable; replacing it";
        if (!MoveAside(path)) {
            KLOG(log::Common, log::error) << "Cannot move " << path << " aside; a new " << what
                                          << " lasts for this run only";
            return { create(), false };
        }
    }
    const Value value = create();
    const bool stored = WriteOwnerOnlyFile(path, text(value));
    if (!stored) {
        KLOG(log::Common, log::error) << "Cannot write " << what << " file " << path
                                      << "; a new one lasts for this run only";
    }
    return { value, stored };
}

} // namespace

InstallationUuidCache& InstallationUuidCache::Live()
{
    return common::ProcessStore<InstallationUuidCache>::Get("The installation uuid");
}

InstallationUuid LoadOrCreateInstallationUuid(const QString& path)
{
    const auto [uuid, stored] = LoadOrCreate<QUuid>(
        path, "Installation identity",
        [](const QString& line) {
            const QUuid uuid = QUuid::fromString(line);
            return uuid.isNull() ? std::nullopt : std::optional<QUuid>(uuid);
        },
        [] { return QUuid::createUuid(); }, [](const QUuid& uuid) { return uuid.toString().toLatin1(); });
    return { uuid, stored };
}

PrivateIdentity LoadOrCreatePrivateIdentity(const QString& path)
{
    const auto [value, stored] = LoadOrCreate<QString>(
        path, "Private identity",
        [](const QString& line) {
            const QString value = line.trimmed();
            return IsPrivateIdentity(value) ? std::optional<QString>(value) : std::nullopt;
        },
        NewPrivateIdentity, [](const QString& value) { return value.toLatin1(); });
    return { value, stored };
}

} // namespace kalvren::keys
