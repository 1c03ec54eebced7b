#include "program/DataFolderLock.h"

#include "common/SysPaths.h"

#include <QDir>

namespace kalvren {
namespace {

constexpr int kDataFolderLockWaitMs = 100;

QString LockFileName()
{
    syspaths::CreateKalvrenConfigPath();
    return QDir(syspaths::GetKalvrenConfigPath()).filePath(QStringLiteral("travoskes-waps.lock"));
}

} // namespace

DataFolderLock::DataFolderLock() : m_fileName(LockFileName()), m_file(m_fileName)
{
    m_file.setStaleLockTime(0);
    m_file.tryLock(kDataFolderLockWaitMs);
}

} // namespace kalvren
