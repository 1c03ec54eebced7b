#include "keys/OwnerOnlyFile.h"

#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kalvren::keys {
namespace {

// Makes the rename itself durable. The new file is already in place when this runs, so a
// failure here cannot be undone and does not turn the write into a failure.
void SyncDirectoryOf(const QString& path)
{
#ifdef Q_OS_UNIX
    const QByteArray directory = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(directory.constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
#else
    Q_UNUSED(path);
#endif
}

} // namespace

bool WriteOwnerOnlyFile(const QString& path, const QByteArray& data)
{
    // An uncommitted QSaveFile removes its temporary file when it goes. The explicit flush
    // matters: QSaveFile::commit reports success even when its own flush wrote only part of the
    // buffer (a full disk), which would rename a truncated file over the good one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(data) != data.size() || !file.flush() || !file.commit())
        return false;
    SyncDirectoryOf(path);
    return true;
}

} // namespace kalvren::keys
