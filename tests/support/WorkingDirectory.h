#pragma once

#include <QDir>
#include <QString>

namespace kalvren::test {

// Makes `path` the process's working directory for the guard's life, for code that opens
// files by relative name.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const QString& path) : m_previous(QDir::currentPath()) { QDir::setCurrent(path); }
    ~WorkingDirectory() { QDir::setCurrent(m_previous); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    QString m_previous;
};

} // namespace kalvren::test
