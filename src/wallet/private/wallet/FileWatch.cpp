#include "wallet/FileWatch.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

#include <utility>

namespace kalvren::wallet {

FileWatch::FileWatch(QString fileName, QObject* parent)
    : QObject(parent)
    , m_fileName(std::move(fileName))
    , m_watcher(new QFileSystemWatcher(this))
    , m_settle(new QTimer(this))
{
    m_settle->setSingleShot(true);
    m_settle->setInterval(kSettleMs);
    connect(m_settle, &QTimer::timeout, this, &FileWatch::Changed);
    const auto changed = [this] {
        Follow();
        m_settle->start();
    };
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, changed);
    // Only watched while the file is missing: a change there may be its return.
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this, changed] {
        if (QFileInfo::exists(m_fileName))
            changed();
    });
    Follow();
}

void FileWatch::Follow()
{
    // The watch holds the file it was set on: one put in its place needs a watch of its own.
    const QString folder = QFileInfo(m_fileName).absolutePath();
    if (QFileInfo::exists(m_fileName)) {
        if (m_watcher->files().contains(m_fileName))
            m_watcher->removePath(m_fileName);
        m_watcher->addPath(m_fileName);
        if (m_watcher->directories().contains(folder))
            m_watcher->removePath(folder);
    } else if (!m_watcher->directories().contains(folder)) {
        m_watcher->addPath(folder);
    }
}

} // namespace kalvren::wallet
