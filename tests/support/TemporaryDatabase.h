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
    ~TemporaryDatabase();
    TemporaryDatabase(const TemporaryDatabase&) = delete;
    TemporaryDatabase& operator=(const TemporaryDatabase&) = delete;

    // Makes the file and its tables and installs them; whether that worked.
    bool Create();

    QString File() const;

    // Every stored history entry, read on a worker thread as the accounts read it.
    core::AddressHistory StoredHistory() const;

private:
    QTemporaryDir m_directory;
    const QString m_fileName;
};

} // namespace kalvren::test
