#pragma once

#include <QByteArray>
#include <QString>

namespace kalvren::keys {

// Replaces the file at `path` with `data`, readable and writable by the owner only. The bytes go
// to a temporary file beside it, are synced to disk, and the temporary file is then renamed over
// the old one, so a failure at any step returns false and leaves the previous file as it was.
bool WriteOwnerOnlyFile(const QString& path, const QByteArray& data);

} // namespace kalvren::keys
