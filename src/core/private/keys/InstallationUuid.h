#pragma once

#include <QString>
#include <QUuid>

#include <mutex>

namespace kalvren::keys {

struct InstallationUuid {
    // Never null.
    QUuid uuid;
    // False when a new uuid could not be written: it then lasts for this run only.
    bool stored = false;
};

// The uuid kept in the file at `path`: its first line, read up to the first zero byte, with
// anything after the uuid ignored. A missing file gets a new uuid, written as its 38-character
// braced text without a line end. A file that holds no uuid, or the null uuid, or cannot be
// read is renamed aside with an "unreadable" suffix and replaced by a new uuid.
InstallationUuid LoadOrCreateInstallationUuid(const QString& path);

// The installation uuid as this run first read it, made and kept by kalvren::ProcessStores.
struct InstallationUuidCache {
    // The live owner's cache; see common/ProcessStore.h.
    static InstallationUuidCache& Live();

    std::mutex mutex;
    // Null until first read.
    QUuid uuid;
};

struct PrivateIdentity {
    // Always a private identity (IsPrivateIdentity).
    QString value;
    // False when a new value could not be written: it then lasts for this run only.
    bool stored = false;
};

// The private identity on the order-book service kept in the owner-only file at `path`, read
// and replaced on the same terms as the installation uuid: a missing file gets a new value
// (NewPrivateIdentity); a file whose first line is no private identity is renamed aside and
// replaced.
PrivateIdentity LoadOrCreatePrivateIdentity(const QString& path);

} // namespace kalvren::keys
