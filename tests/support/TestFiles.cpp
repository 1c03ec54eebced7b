/*
 * Reads and writes whole files and reads permission bits for tests, reporting failure by an empty,
 * false or zero result.
 */
#include "TestFiles.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace kalvren::test {

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray ReadFolderFiles(const QString& folder)
{
    QByteArray all;
    // Name order keeps the joined bytes independent of the directory's own order.
    for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name))
        all += ReadFile(QDir(folder).filePath(name));
    return all;
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.flush();
}

unsigned FileMode(const QString& path)
{
    struct stat info {};
    // The mask drops the file type bits.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace kalvren::test
