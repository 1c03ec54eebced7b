#include "ServerOptions.h"

#include <QCommandLineParser>
#include <QDir>

#include <cstddef>
#include <utility>
#include <vector>

namespace kalvren::orderserver {
namespace {

constexpr quint16 kTestnetPort = 1500;
constexpr quint16 kMainnetPort = 1501;

// A command-line option that sets one of the server's limits.
struct LimitOption {
    QString name;
    QString description;
    std::size_t config::ServerLimits::*member;
};

struct HostPort {
    QString host;
    quint16 port = 0;
};

// "HOST:PORT", the host of an IPv6 address in brackets.
std::optional<HostPort> ReadHostPort(const QString& text)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    if (!ok || port > 65535)
        return std::nullopt;
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    return HostPort { host, static_cast<quint16>(port) };
}

} // namespace

ParsedCommandLine ParseServerOptions(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The order-book server. Prints \"listening on ADDRESS:PORT\" on standard output once it listens; "
        "SIGINT or SIGTERM stop it. Exit codes: 0 stopped, 1 cannot start, 2 bad command line."));
    const QCommandLineOption help({ QStringLiteral("h"), QStringLiteral("help") }, QStringLiteral("Show this help."));
    const QCommandLineOption listen(QStringLiteral("listen"),
        QStringLiteral("Address and port to listen on; port 0 picks a free one (default 127.0.0.1:1500 on the test "
                       "network, 127.0.0.1:1501 on the main network)."),
        QStringLiteral("ADDRESS:PORT"));
    const QCommandLineOption metrics(QStringLiteral("metrics"),
        QStringLiteral("Host and port of the /metrics endpoint (default: no endpoint)."), QStringLiteral("HOST:PORT"));
    const QCommandLineOption testnet(QStringLiteral("testnet"), QStringLiteral("Serve the test network (default)."));
    const QCommandLineOption mainnet(QStringLiteral("mainnet"), QStringLiteral("Serve the main network."));
    const QCommandLineOption certDir(QStringLiteral("cert-dir"),
        QStringLiteral("Folder holding server.cert and server.key (default: the current folder)."),
        QStringLiteral("DIR"));
    const QCommandLineOption logLevel(QStringLiteral("log-level"),
        QStringLiteral("0 none, 1 fatal, 2 error, 3 warning (default), 4 info, 5 debug, 6 verbose."),
        QStringLiteral("N"), QStringLiteral("3"));
    const QCommandLineOption logDir(QStringLiteral("log-dir"),
        QStringLiteral("Folder of the log files (default: the data folder's logs)."), QStringLiteral("DIR"));
    parser.addOptions({ help, listen, metrics, testnet, mainnet, certDir, logLevel, logDir });
    const config::ServerLimits defaults;
    const std::vector<LimitOption> limits {
        { QStringLiteral("max-open-orders"), QStringLiteral("Orders one client may hold in the book"),
            &config::ServerLimits::open_orders_per_identity },
        { QStringLiteral("max-orders-per-request"), QStringLiteral("Orders of one add_orders request"),
            &config::ServerLimits::orders_per_request },
        { QStringLiteral("max-client-connections"), QStringLiteral("Connections of one client"),
            &config::ServerLimits::connections_per_identity },
        { QStringLiteral("max-connections"), QStringLiteral("Connections in all"), &config::ServerLimits::connections },
        { QStringLiteral("max-frames-per-second"),
            QStringLiteral("Frames a connection may send in a second; more are dropped"),
            &config::ServerLimits::frames_per_second },
        { QStringLiteral("max-bytes-per-second"),
            QStringLiteral("Bytes of frames a connection may send in a second; frames beyond are dropped"),
            &config::ServerLimits::bytes_per_second },
    };
    for (const LimitOption& limit : limits) {
        parser.addOption(QCommandLineOption(limit.name,
            QStringLiteral("%1 (default %2).").arg(limit.description).arg(defaults.*limit.member),
            QStringLiteral("N")));
    }

    if (!parser.parse(arguments))
        return UsageError { parser.errorText() };
    if (parser.isSet(help))
        return HelpRequest { parser.helpText() };
    if (!parser.positionalArguments().isEmpty())
        return UsageError { QStringLiteral("Unexpected argument: ") + parser.positionalArguments().first() };
    if (parser.isSet(testnet) && parser.isSet(mainnet))
        return UsageError { QStringLiteral("--testnet and --mainnet exclude each other") };

    ServerOptions options;
    options.testnet = !parser.isSet(mainnet);

    options.network.listen_address = QHostAddress::LocalHost;
    options.network.listen_port = options.testnet ? kTestnetPort : kMainnetPort;
    if (parser.isSet(listen)) {
        const auto address = ReadHostPort(parser.value(listen));
        const QHostAddress host = address ? QHostAddress(address->host) : QHostAddress();
        if (!address || host.isNull())
            return UsageError { QStringLiteral("--listen needs ADDRESS:PORT, not ") + parser.value(listen) };
        options.network.listen_address = host;
        options.network.listen_port = address->port;
    }
    if (parser.isSet(metrics)) {
        const auto address = ReadHostPort(parser.value(metrics));
        if (!address || address->port == 0)
            return UsageError { QStringLiteral("--metrics needs HOST:PORT, not ") + parser.value(metrics) };
        options.network.metrics_host = address->host.toStdString();
        options.network.metrics_port = address->port;
    }

    bool ok = false;
    const uint level = parser.value(logLevel).toUInt(&ok);
    if (!ok || level > 6)
        return UsageError { QStringLiteral("--log-level needs a number from 0 to 6") };
    options.logLevel = static_cast<std::uint8_t>(level);
    for (const LimitOption& limit : limits) {
        if (!parser.isSet(limit.name))
            continue;
        const qulonglong value = parser.value(limit.name).toULongLong(&ok);
        if (!ok || value == 0)
            return UsageError { QStringLiteral("--%1 needs a positive number").arg(limit.name) };
        options.network.limits.*limit.member = static_cast<std::size_t>(value);
    }
    if (parser.isSet(logDir))
        options.logDirectory = QDir(parser.value(logDir)).absolutePath().toStdString();
    options.certificateDirectory
        = QDir(parser.isSet(certDir) ? parser.value(certDir) : QDir::currentPath()).absolutePath();
    return options;
}

} // namespace kalvren::orderserver
