#include "program/RunKalvren.h"

#include "program/DataFolderLock.h"

#include "common/Resources.h"
#include "process/ProcessStores.h"
#include "process/StopSignals.h"
#include "style/Fonts.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QMessageBox>

#include <csignal>
#include <iostream>

namespace kalvren {
namespace {

// Only a platform that shows windows to somebody gets the message box; a headless run must
// not wait for a click.
bool HasDisplay()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void RefuseSecondCopy(const DataFolderLock& lock)
{
    const QString text = QStringLiteral("Another copy of the program is running on this data folder (%1).")
                             .arg(QDir::toNativeSeparators(lock.FileName()));
    std::cerr << text.toStdString() << std::endl;
    if (HasDisplay())
        QMessageBox::warning(nullptr, QStringLiteral("Travoske • Ridad"), text);
}

} // namespace

void SetApplicationAttributes()
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    QCoreApplication::setAttribute(Qt::AA_UseStyleSheetPropagationInWidgetStyles, false);
}

int RunKalvren(QApplication& app)
{
    return RunKalvren(app, KalvrenSurroundings());
}

int RunKalvren(QApplication& app, const KalvrenSurroundings& surroundings)
{
    const ProcessStores stores;
    InitResources();
    QCoreApplication::setOrganizationName(QStringLiteral("Travoske"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("travoske.example"));
    QCoreApplication::setApplicationName(QStringLiteral("Ridad"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/res/icons/travoske.ico")));
    style::InstallFontSubstitutions();
    qputenv("QT_AUTO_SCREEN_SCALE_FACTOR", "1");

    // Caught from before the lock is taken: a signal during the start waits in the pair until the
    // event loop turns, and the run then stops as it would later.
    const StopSignals stopSignals({ SIGINT, SIGTERM, SIGHUP });
    const DataFolderLock lock;
    if (!lock.IsHeld()) {
        RefuseSecondCopy(lock);
        return 1;
    }
    int result = 0;
    {
        Kalvren kalvren(&app, surroundings);
        // A log-out, the terminal's Ctrl-C or a closed terminal: the swaps pause and the stores
        // close as when the window is closed. A signal during the teardown that follows is
        // swallowed, so that the stores are closed all the same.
        const QMetaObject::Connection stop
            = QObject::connect(&stopSignals, &StopSignals::Received, &kalvren, &Kalvren::Stop);
        result = QApplication::exec();
        QObject::disconnect(stop);
    }
    return result;
}

} // namespace kalvren
