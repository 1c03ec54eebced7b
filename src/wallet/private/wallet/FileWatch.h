#pragma once

#include <QObject>
#include <QString>

class QFileSystemWatcher;
class QTimer;

namespace kalvren::wallet {

// Tells that a file changed, once for a burst of changes: Changed comes kSettleMs after the
// last change seen. Editors save by writing the file in place or by putting a new one in its
// place (a rename, or a removal and a new file); the watch follows the name through all of
// them, and a file made where none was counts as a change.
//
// GUI thread: lives and emits there.
class FileWatch : public QObject {
    Q_OBJECT

public:
    // Long enough for an editor's save in several writes to be read once, whole.
    static constexpr int kSettleMs = 200;

    explicit FileWatch(QString fileName, QObject* parent = nullptr);

signals:
    void Changed();

private:
    // Watches the file when it is there, else its folder until it is.
    void Follow();

    const QString m_fileName;
    QFileSystemWatcher* const m_watcher;
    QTimer* const m_settle;
};

} // namespace kalvren::wallet
