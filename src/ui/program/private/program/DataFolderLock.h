#pragma once

#include <QLockFile>
#include <QString>

namespace kalvren {

// Keeps one copy of the program per data folder: holds the lock file "travoskes-waps.lock" in
// the data folder (made when missing) from construction, when it could be had within 100 ms,
// until destruction. Two data folders run side by side. A lock left by a copy that ended
// without letting go (its process is gone) is taken over; a running copy's lock never ages out.
class DataFolderLock {
public:
    DataFolderLock();

    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    bool IsHeld() const { return m_file.isLocked(); }
    const QString& FileName() const { return m_fileName; }

private:
    QString m_fileName;
    QLockFile m_file;
};

} // namespace kalvren
