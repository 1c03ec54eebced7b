#pragma once

#include "orderserver/NetworkServerConfig.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace kalvren::orderserver {

struct ServerOptions {
    config::NetworkServerConfig network;
    bool testnet = true;
    // Holds "server.cert" and "server.key"; absolute.
    QString certificateDirectory;
    std::uint8_t logLevel = 3;
    // Absolute; none: the data directory's "logs" folder.
    std::optional<std::string> logDirectory;
};

// What the command line asks for: the options, or the help text (shown on request), or an
// error text for a command line that does not read.
struct HelpRequest {
    QString text;
};
struct UsageError {
    QString text;
};
using ParsedCommandLine = std::variant<ServerOptions, HelpRequest, UsageError>;

// `arguments` as QCoreApplication::arguments() gives them, the program's name first.
ParsedCommandLine ParseServerOptions(const QStringList& arguments);

} // namespace kalvren::orderserver
