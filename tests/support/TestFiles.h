#pragma once

#include <QByteArray>
#include <QString>

namespace kalvren::test {

// The whole file, or empty when it cannot be read.
QByteArray ReadFile(const QString& path);
// Every file directly in the folder, joined (e.g. all the logs a run wrote).
QByteArray ReadFolderFiles(const QString& folder);
// Creates or truncates the file; false when it cannot be written whole.
bool WriteFile(const QString& path, const QByteArray& bytes);
// The permission bits of the file (e.g. 0600), or 0 when it cannot be examined.
unsigned FileMode(const QString& path);

} // namespace kalvren::test
