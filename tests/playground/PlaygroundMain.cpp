// kalvren-playground: everything two desktop wallets need to trade with each other on one
// machine, on loopback and with no outside service. It starts a bcoin regtest node behind the
// test Electrum server, ganache with the test token behind the test explorer, the local quotes
// server and the order-book server program; makes two fresh wallets, each in a data folder of
// its own with a key file under a password it prints; pays each of them Bitcoin, Ether and
// tokens; and opens a desktop wallet on each data folder: the program's application object run
// by this program in a process of its own, on the regtest node's address forms and with its
// quotes from the local server. A Bitcoin block is mined whenever the node's mempool holds a
// transaction; ganache mines each transaction.
//
// Everything lives in one scratch folder under $TMPDIR, which every process it starts takes as
// its temporary, data, configuration and cache folder. SIGINT or SIGTERM stops every process it
// started, by process id, and removes the scratch folder.
//
//   kalvren-playground [--no-wallets]
//   kalvren-playground --desktop-wallet --name NAME --quotes URL --quotes-certificate PEM-FILE
//       (one desktop wallet on the data folder $XDG_DATA_HOME, NAME in its window titles; the
//       playground starts these as "Wallet 1" and "Wallet 2")
//
// Once everything runs it prints what it started, then one line "ready {...}" naming, as JSON,
// the scratch folder, the node's address and API key, ganache's address, the token and each
// wallet's data folder, password, addresses and payments. It exits 0 when stopped by a signal,
// 1 when something did not start.
#include "process/ProcessStores.h"
#include "process/StopSignals.h"
#include "program/RunKalvren.h"

#include "support/ProgramArguments.h"
#include "support/SwapTestbed.h"
#include "support/TestQuotesServer.h"
#include "support/WalletPeers.h"

#include <QApplication>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using kalvren::test::SwapTestbed;
using kalvren::test::TestQuotesServer;
using nlohmann::json;

// What each wallet is paid: 1 BTC, 10 ETH and 1000 USDT (six decimals).
constexpr std::uint64_t kPlaygroundSatoshi = 100'000'000;
const uint256_t kPlaygroundWei = uint256_t("10000000000000000000");
const uint256_t kPlaygroundTokenUnits = uint256_t("1000000000");
constexpr int kPlaygroundWallets = 2;
// How often the node's mempool is looked at.
constexpr int kMiningIntervalMs = 1000;
// How long a desktop wallet gets to close after SIGTERM before it is killed.
constexpr int kWalletStopMs = 10000;

// A password a person can type: twelve letters and digits.
QString NewPassword()
{
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyz23456789";
    QString password;
    for (int i = 0; i < 12; ++i)
        password += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof(alphabet) - 1))]);
    return password;
}

// Every folder a process of the playground writes to lies in the scratch folder: its own, the
// nodes', the wallets' and the desktop programs'.
bool ConfineTo(const QDir& scratch)
{
    for (const auto& [variable, folder] : { std::pair { "TMPDIR", "tmp" }, std::pair { "XDG_CACHE_HOME", "cache" },
             std::pair { "XDG_CONFIG_HOME", "config" }, std::pair { "XDG_DATA_HOME", "data" } }) {
        if (!scratch.mkpath(QString::fromLatin1(folder)))
            return false;
        qputenv(variable, scratch.filePath(QString::fromLatin1(folder)).toUtf8());
    }
    // A session's runtime folder holds its display's socket: only a missing one is made here.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString runtime = scratch.filePath(QStringLiteral("runtime"));
        if (!scratch.mkpath(runtime)
            || !QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
            return false;
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    }
    return true;
}

// One funded wallet: its data folder and what it was given.
struct PlaygroundWallet {
    QString folder;
    QString password;
    json accounts;
};

// Makes the wallet's key file, database and configuration in `folder` by running one client
// core on it, which names the wallet's addresses; the core has ended when this returns, so the
// desktop program can take the folder over.
PlaygroundWallet MakeWallet(SwapTestbed& testbed, const QString& folder)
{
    kalvren::test::WalletFiles files = testbed.Files();
    files.password = NewPassword();
    kalvren::test::ClientCoreProcess core(folder, files);
    return { folder, files.password, core.Accounts() };
}

void Fund(SwapTestbed& testbed, const PlaygroundWallet& wallet)
{
    testbed.Fund(wallet.accounts.at("BTC").at("htlc").get<std::string>(),
        wallet.accounts.at("ETH").at("address").get<std::string>(),
        wallet.accounts.at("USDT").at("address").get<std::string>(), kPlaygroundSatoshi, kPlaygroundWei,
        kPlaygroundTokenUnits);
}

// The quotes the wallets' charts show: a few steady prices.
void StandQuotes(TestQuotesServer& quotes)
{
    quotes.Stand("bitcoin", TestQuotesServer::Valid({ 30000, 30100, 30050 }, 6e11, 2e10));
    quotes.Stand("ethereum", TestQuotesServer::Valid({ 2000, 2010, 2005 }, 2.4e11, 1e10));
    quotes.Stand("tether", TestQuotesServer::Valid({ 1, 1, 1 }, 8e10, 3e10));
}

json Summary(const QDir& scratch, SwapTestbed& testbed, const TestQuotesServer& quotes,
    const std::vector<PlaygroundWallet>& wallets)
{
    json summary = { { "scratch", scratch.path().toStdString() },
        { "bitcoin-node",
            { { "address", "http://127.0.0.1:" + std::to_string(testbed.Bitcoin().Node().Port()) },
                { "api-key", testbed.Bitcoin().Node().ApiKey().toStdString() } } },
        { "electrum", testbed.Bitcoin().Electrum().Address().toString().toStdString() },
        { "ethereum-node", testbed.Ethereum().Node().Url() },
        { "wallets-ethereum-node", testbed.EtherRelay().Url() },
        { "block-explorer", testbed.Ethereum().Explorer().Url() }, { "token", testbed.Token().Address() },
        { "quotes", quotes.Url().toString().toStdString() },
        { "order-server", testbed.OrderServer().Url().toStdString() } };
    for (const PlaygroundWallet& wallet : wallets) {
        summary["wallets"].push_back({ { "folder", wallet.folder.toStdString() },
            { "password", wallet.password.toStdString() }, { "accounts", wallet.accounts },
            { "satoshi", kPlaygroundSatoshi }, { "wei", kPlaygroundWei.str() },
            { "token-units", kPlaygroundTokenUnits.str() } });
    }
    return summary;
}

void PrintSummary(const json& summary)
{
    std::cout << "Kalvren playground in " << summary["scratch"].get<std::string>() << " (removed when it stops)\n"
              << "  Bitcoin regtest node  " << summary["bitcoin-node"]["address"].get<std::string>() << " (API key "
              << summary["bitcoin-node"]["api-key"].get<std::string>() << ")\n"
              << "  Electrum server       " << summary["electrum"].get<std::string>() << "\n"
              << "  Ethereum node         " << summary["ethereum-node"].get<std::string>()
              << " (the wallets reach it through " << summary["wallets-ethereum-node"].get<std::string>() << ")\n"
              << "  Block explorer        " << summary["block-explorer"].get<std::string>() << "\n"
              << "  Test token (USDT)     " << summary["token"].get<std::string>() << "\n"
              << "  Quotes                " << summary["quotes"].get<std::string>() << "\n"
              << "  Order-book server     " << summary["order-server"].get<std::string>() << "\n";
    int number = 0;
    for (const json& wallet : summary["wallets"]) {
        const json& accounts = wallet["accounts"];
        std::cout << "Wallet " << ++number << ": data folder " << wallet["folder"].get<std::string>()
                  << ", password " << wallet["password"].get<std::string>() << "\n"
                  << "  BTC  " << accounts["BTC"]["address"].get<std::string>() << ": 1 BTC\n"
                  << "  ETH  " << accounts["ETH"]["address"].get<std::string>() << ": 10 ETH\n"
                  << "  USDT " << accounts["USDT"]["address"].get<std::string>() << ": 1000 USDT\n";
    }
    std::cout << "A Bitcoin block is mined whenever the node's mempool holds a transaction.\n"
              << "ready " << summary.dump() << std::endl;
}

// The desktop wallets, one process per data folder, stopped by process id.
class DesktopWallets {
public:
    ~DesktopWallets()
    {
        for (const auto& process : m_processes) {
            if (process->state() == QProcess::NotRunning)
                continue;
            ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
            if (!process->waitForFinished(kWalletStopMs)) {
                process->kill();
                process->waitForFinished(kWalletStopMs);
            }
        }
    }

    // Starts a desktop wallet on the data folder with its quotes from `quotes`, whose
    // certificate is the PEM file `certificate`, its windows' titles naming it `name`; whether
    // it started.
    bool Open(const QString& folder, const QString& name, const QUrl& quotes, const QString& certificate)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), folder);
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--desktop-wallet"), QStringLiteral("--name"), name, QStringLiteral("--quotes"),
                quotes.toString(), QStringLiteral("--quotes-certificate"), certificate });
        if (!process->waitForStarted())
            return false;
        QObject::connect(process.get(), qOverload<int, QProcess::ExitStatus>(&QProcess::finished),
            [name](int code, QProcess::ExitStatus status) {
                std::cout << "The desktop wallet of " << name.toStdString()
                          << (status == QProcess::NormalExit ? " ended with exit code " + std::to_string(code) : std::string(" was stopped"))
                          << "." << std::endl;
            });
        std::cout << name.toStdString() << ": desktop wallet on " << folder.toStdString() << ", process "
                  << process->processId() << std::endl;
        m_processes.push_back(std::move(process));
        return true;
    }

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// `stopped`: whether a stop signal came while the services started, when no event loop was
// there yet to end.
int RunPlayground(QCoreApplication& app, bool openWallets, const bool& stopped)
{
    QTemporaryDir scratchDir(QDir(QDir::tempPath()).filePath(QStringLiteral("kalvren-playground-XXXXXX")));
    const QDir scratch(scratchDir.path());
    if (!scratchDir.isValid() || !ConfineTo(scratch)) {
        std::cerr << "Cannot make the playground's scratch folder in " << QDir::tempPath().toStdString() << std::endl;
        return 1;
    }
    std::cout << "Starting the local services in " << scratch.path().toStdString() << " ..." << std::endl;
    SwapTestbed testbed;
    TestQuotesServer quotes;
    StandQuotes(quotes);
    std::vector<PlaygroundWallet> wallets;
    for (int i = 1; i <= kPlaygroundWallets; ++i) {
        wallets.push_back(MakeWallet(testbed, scratch.filePath(QStringLiteral("wallet-%1").arg(i))));
        Fund(testbed, wallets.back());
    }
    QTimer mining;
    bool miningBusy = false;
    QObject::connect(&mining, &QTimer::timeout, [&testbed, &miningBusy] {
        // The node's answer is awaited in a nested event loop, where the timer fires again.
        if (miningBusy)
            return;
        miningBusy = true;
        try {
            testbed.MinePending();
        } catch (const std::exception& error) {
            std::cerr << "Mining failed, trying again: " << error.what() << std::endl;
        }
        miningBusy = false;
    });
    mining.start(kMiningIntervalMs);

    const QString certificate = scratch.filePath(QStringLiteral("quotes.pem"));
    QFile certificateFile(certificate);
    if (!certificateFile.open(QIODevice::WriteOnly) || certificateFile.write(quotes.Certificate().toPem()) <= 0) {
        std::cerr << "Cannot write " << certificate.toStdString() << std::endl;
        return 1;
    }
    certificateFile.close();
    DesktopWallets desktop;
    for (std::size_t i = 0; i < wallets.size(); ++i) {
        // Named as the summary numbers them.
        const QString name = QStringLiteral("Wallet %1").arg(i + 1);
        if (openWallets && !desktop.Open(wallets[i].folder, name, quotes.Url(), certificate)) {
            std::cerr << "A desktop wallet did not start." << std::endl;
            return 1;
        }
    }
    PrintSummary(Summary(scratch, testbed, quotes, wallets));
    std::cout << "Press Ctrl-C to stop everything." << std::endl;
    if (!stopped)
        app.exec();
    std::cout << "Stopping the playground ..." << std::endl;
    return 0;
}

// One desktop wallet of the playground: the program's application object on the data folder of
// $XDG_DATA_HOME, with the regtest node's address forms and the playground's quotes.
int RunDesktopWallet(int argc, char** argv, const QString& name, const QUrl& quotes, const QString& certificate)
{
    kalvren::SetApplicationAttributes();
    QApplication app(argc, argv);
    kalvren::KalvrenSurroundings surroundings;
    surroundings.wallet = kalvren::test::WalletPeers::RegtestSurroundings();
    surroundings.quotes.primary = quotes;
    surroundings.quotes.trustedCertificates = QSslCertificate::fromPath(certificate);
    surroundings.runName = name;
    return kalvren::RunKalvren(app, surroundings);
}

} // namespace

int main(int argc, char** argv)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Two wallets and the local services they trade on."));
    const QCommandLineOption noWallets(
        QStringLiteral("no-wallets"), QStringLiteral("Start and fund everything, but open no desktop wallet."));
    const QCommandLineOption desktopWallet(
        QStringLiteral("desktop-wallet"), QStringLiteral("Run one desktop wallet of the playground."));
    const QCommandLineOption quotes(
        QStringLiteral("quotes"), QStringLiteral("The desktop wallet's quotes service."), QStringLiteral("URL"));
    const QCommandLineOption quotesCertificate(QStringLiteral("quotes-certificate"),
        QStringLiteral("The quotes service's certificate."), QStringLiteral("PEM-FILE"));
    const QCommandLineOption walletName(
        QStringLiteral("name"), QStringLiteral("The desktop wallet's name in its window titles."), QStringLiteral("NAME"));
    parser.addHelpOption();
    parser.addOptions({ noWallets, desktopWallet, quotes, quotesCertificate, walletName });
    if (!kalvren::test::ParseProgramArguments(parser, argc, argv)) {
        std::cerr << parser.errorText().toStdString() << std::endl;
        return 2;
    }
    if (parser.isSet(desktopWallet))
        return RunDesktopWallet(
            argc, argv, parser.value(walletName), QUrl(parser.value(quotes)), parser.value(quotesCertificate));

    QCoreApplication app(argc, argv);
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp();
    const kalvren::ProcessStores stores;

    const kalvren::StopSignals stopSignals({ SIGINT, SIGTERM });
    bool stopped = false;
    QObject::connect(&stopSignals, &kalvren::StopSignals::Received, &app, [&stopped] {
        stopped = true;
        QCoreApplication::quit();
    });
    try {
        return RunPlayground(app, !parser.isSet(noWallets), stopped);
    } catch (const std::exception& error) {
        std::cerr << "The playground did not start: " << error.what() << std::endl;
        return 1;
    }
}
