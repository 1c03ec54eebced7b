#pragma once

#include "history/AddressHistoryEntry.h"

#include <QString>
#include <QTemporaryDir>

namespace kalvren::test {

// The program's database with every table, in a temporary folder of its own, installed for the
// whole process until destroyed.
class TemporaryDatabase {
public:
    explicit TemporaryDatabase(QString fileName);
    // The database file in `folder` instead, which stays when this goes: another program's
    // database, for the test to fill before that program starts.
    TemporaryDatabase(QString fileName, QString folder);
    ~TemporaryDatabase();
    TemporaryDatabase(const TemporaryDatabase&) = delete;
    TemporaryDatabase& operator=(const TemporaryDatabase&) = delete;

    // Makes the file and its tables and installs them; whether that worked.
    bool Create();

    QString File() const;

    // Every stored history entry, read on a worker thread as the accounts read it.
    core::AddressHistory StoredHistory() const;

private:
    QString Folder() const;

    QTemporaryDir m_directory;
    const QString m_fileName;
    const QString m_folder;
};

} // namespace kalvren::test
