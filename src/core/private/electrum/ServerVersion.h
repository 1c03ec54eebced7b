#pragma once

#include <QString>
#include <QUuid>

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace kalvren::electrum::server_version {

// Every Electrum connection opens with "server.version": the client's name and the protocol
// range it speaks. Servers of protocol 1.6 refuse every other request until it is answered.
inline constexpr const char* kMinProtocol = "1.4";
inline constexpr const char* kMaxProtocol = "1.6";

// "kalvren <version>", as the server's logs show this client.
std::string ClientName();

// {"jsonrpc": "2.0", "method": "server.version", "params": ["<client>", ["1.4", "1.6"]], "id": "<braced id>"}
// with its "\n".
QString RequestLine(const QUuid& id);

// The server's answer to the request: accepted with its "result" ([software, protocol]), or
// refused with the error's code and message. An answer with neither refuses too.
struct Answer {
    bool accepted = false;
    // The result or the error, as compact JSON.
    std::string text;
    // The protocol the server agreed ("1.4.3", "1.6"); empty when its result names none.
    std::string protocol;
};
Answer ReadAnswer(const nlohmann::json& answer);

} // namespace kalvren::electrum::server_version
