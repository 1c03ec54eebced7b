#pragma once

#include "common/Log.h"
#include "support/TestFiles.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace kalvren::test {

// Sends the program's logs into a fresh folder while it lives, so that a test can read what
// was logged; logging is off again afterwards.
class LogCapture {
public:
    explicit LogCapture(log::Severity level = log::warning) { log::InitLoggers(level, m_folder.path().toStdString()); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture() { log::InitLoggers(log::none, m_folder.path().toStdString()); }

    // The records of one logger so far, one per line (e.g. "swaps.log").
    QStringList Lines(const QString& file) const
    {
        return QString::fromUtf8(ReadFile(m_folder.filePath(file))).split('\n', Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir m_folder;
};

} // namespace kalvren::test
