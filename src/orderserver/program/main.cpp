// The order-book server program. See ServerOptions.cpp for the command line.
#include "ServerOptions.h"
#include "ThreadCaches.h"

#include "common/Log.h"
#include "orderserver/DescriptorBudget.h"
#include "orderserver/OrderServiceServer.h"
#include "process/ProcessStores.h"
#include "process/StopSignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

using kalvren::orderserver::ServerOptions;

constexpr int kCannotStart = 1;
constexpr int kBadCommandLine = 2;

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The server ends the process without a word on an unreadable certificate or key: check first.
bool CertificateAndKeyReadable(const QString& directory)
{
    const QDir folder(directory);
    const QString certificatePath = folder.filePath(QStringLiteral("server.cert"));
    const QString keyPath = folder.filePath(QStringLiteral("server.key"));
    if (QSslCertificate(ReadAll(certificatePath), QSsl::Pem).isNull()) {
        std::cerr << "Cannot read a PEM certificate from " << certificatePath.toStdString() << std::endl;
        return false;
    }
    if (QSslKey(ReadAll(keyPath), QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey).isNull()) {
        std::cerr << "Cannot read a PEM RSA private key from " << keyPath.toStdString() << std::endl;
        return false;
    }
    return true;
}

// Raises the descriptor limit as far as it goes and keeps the connections within it; false when
// it leaves no room for any.
bool FitConnectionsToDescriptors(kalvren::config::ServerLimits& limits)
{
    using namespace kalvren::orderservice;
    const std::size_t descriptors = RaiseDescriptorLimit();
    const std::size_t most = ConnectionsWithin(descriptors);
    if (most == 0) {
        std::cerr << "The limit of " << descriptors << " open descriptors leaves no room for connections"
                  << std::endl;
        return false;
    }
    if (limits.connections > most) {
        const std::string lowered = "--max-connections " + std::to_string(limits.connections) + " is more than "
            + std::to_string(descriptors) + " descriptors allow: at most " + std::to_string(most) + " connections";
        KLOG(kalvren::log::OrderServiceServer, kalvren::log::warning) << lowered;
        std::cerr << lowered << std::endl;
        limits.connections = most;
        return true;
    }
    KLOG(kalvren::log::OrderServiceServer, kalvren::log::info)
        << descriptors << " descriptors: at most " << limits.connections << " connections";
    return true;
}

int Serve(ServerOptions options)
{
    kalvren::log::InitLoggers(options.logLevel, options.logDirectory);
    if (!CertificateAndKeyReadable(options.certificateDirectory) || !FitConnectionsToDescriptors(options.network.limits))
        return kCannotStart;
    // The server reads its certificate and key from the working directory.
    QDir::setCurrent(options.certificateDirectory);

    kalvren::StopSignals stopSignals({ SIGINT, SIGTERM });
    QObject::connect(&stopSignals, &kalvren::StopSignals::Received, qApp, &QCoreApplication::quit);

    const kalvren::orderservice::OrderServiceServer server(options.testnet, options.network);
    const QString address = options.network.listen_address.toString();
    if (server.ListenPort() == 0) {
        std::cerr << "Cannot listen on " << address.toStdString() << ":" << options.network.listen_port << std::endl;
        return kCannotStart;
    }
    // Whoever started the program reads the chosen port from this line.
    std::cout << "listening on " << address.toStdString() << ":" << server.ListenPort() << std::endl;
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char* argv[])
{
    kalvren::orderserver::StartWithoutThreadCaches(argv);
    // Qt's plain Unix event dispatcher: with thousands of sockets, the GLib one spends most of
    // the server's time on its own bookkeeping of socket notifiers.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication application(argc, argv);
    // The statistics database lives in the data folder these names select.
    QCoreApplication::setOrganizationName(QStringLiteral("Travoske"));
    QCoreApplication::setApplicationName(QStringLiteral("Ridad"));
    const kalvren::ProcessStores stores;

    const auto parsed = kalvren::orderserver::ParseServerOptions(QCoreApplication::arguments());
    if (const auto* help = std::get_if<kalvren::orderserver::HelpRequest>(&parsed)) {
        std::cout << help->text.toStdString();
        return 0;
    }
    if (const auto* error = std::get_if<kalvren::orderserver::UsageError>(&parsed)) {
        std::cerr << error->text.toStdString() << "\nSee --help." << std::endl;
        return kBadCommandLine;
    }
    return Serve(std::get<ServerOptions>(parsed));
}
