// kalvren-test-screenparty: one party of a swap through the screens. It runs the program's
// application (program/RunKalvren.h) in its own process, on the data folder given,
// while a screen driver (screenparty/ScreenDriver.h) uses its windows as a user would and
// reports what they show as "event {...}" lines on standard output; commands come as JSON lines
// on standard input, and the program ends when standard input closes or its window is closed.
// Started by tests and the screen demo like the client core (support/ClientCoreProcess.h), whose
// lines it speaks for the events both have.
//
//   kalvren-test-screenparty --wallet --data DIR [--regtest] [--screenshots DIR]
#include "accounts/BitcoinAccount.h"
#include "accounts/EthereumAccount.h"
#include "common/Clock.h"
#include "program/RunKalvren.h"

#include "screenparty/ScreenDriver.h"
#include "support/BcoinRegtest.h"
#include "support/ProgramArguments.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>

#include <iostream>
#include <string>
#include <thread>

namespace {

// The password each party's wallet is created and opened with.
constexpr const char* kScreenPartyPassword = "screen party";

} // namespace

int main(int argc, char** argv)
{
    QCommandLineParser parser;
    const QCommandLineOption data(QStringLiteral("data"), QStringLiteral("Data folder."), QStringLiteral("DIR"));
    const QCommandLineOption wallet(QStringLiteral("wallet"), QStringLiteral("A whole wallet (the only kind)."));
    const QCommandLineOption regtest(QStringLiteral("regtest"), QStringLiteral("Bitcoin addresses of bcoin's regtest."));
    const QCommandLineOption screenshots(
        QStringLiteral("screenshots"), QStringLiteral("Folder for the window's pictures."), QStringLiteral("DIR"));
    parser.addOptions({ data, wallet, regtest, screenshots });
    kalvren::test::ParseProgramArguments(parser, argc, argv);
    if (!kalvren::test::UseDataFolder(parser.value(data)))
        return 2;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    kalvren::SetApplicationAttributes();
    QApplication app(argc, argv);
    kalvren::common::Clock::SetSource([] {
        return QDateTime::currentMSecsSinceEpoch() + kalvren::test::screenparty::ScreenDriver::ClockOffsetSecs() * 1000;
    });
    kalvren::BitcoinAccount::RegisterMetaTypes();
    kalvren::EthereumAccount::RegisterMetaTypes();

    kalvren::test::screenparty::ScreenDriver driver(
        QString::fromLatin1(kScreenPartyPassword), parser.value(screenshots));
    kalvren::KalvrenSurroundings surroundings;
    surroundings.wallet.hardwareThreads = 2;
    if (parser.isSet(regtest))
        surroundings.wallet.bitcoinNetwork = kalvren::test::BcoinRegtest::Network();
    surroundings.wallet.swapTiming.pass_interval = std::chrono::milliseconds(250);
    // No quotes leave the machine: a closed port on loopback.
    surroundings.quotes.primary = QUrl(QStringLiteral("https://127.0.0.1:9"));

    // The reader blocks on standard input for the life of the process; it is left behind when
    // the window closes first.
    std::thread commands([&driver, &app] {
        std::string line;
        while (std::getline(std::cin, line)) {
            const nlohmann::json command = nlohmann::json::parse(line, nullptr, false);
            if (command.is_object())
                QMetaObject::invokeMethod(&driver, [&driver, command] { driver.Execute(command); }, Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    commands.detach();
    return kalvren::RunKalvren(app, surroundings);
}
