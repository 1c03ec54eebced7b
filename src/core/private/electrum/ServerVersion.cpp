#include "electrum/ServerVersion.h"

#include <nlohmann/json.hpp>

namespace kalvren::electrum::server_version {
namespace {

std::string Compact(const nlohmann::json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::string ClientName() { return std::string("kalvren ") + KALVREN_VERSION; }

QString RequestLine(const QUuid& id)
{
    const nlohmann::json request = { { "jsonrpc", "2.0" }, { "method", "server.version" },
        { "params", { ClientName(), { kMinProtocol, kMaxProtocol } } }, { "id", id.toString().toStdString() } };
    return QString::fromStdString(request.dump()) + QLatin1Char('\n');
}

Answer ReadAnswer(const nlohmann::json& answer)
{
    if (!answer.is_object())
        return { false, Compact(answer), {} };
    const auto error = answer.find("error");
    if (error != answer.end())
        return { false, Compact(*error), {} };
    const auto result = answer.find("result");
    if (result == answer.end() || result->is_null())
        return { false, Compact(answer), {} };
    Answer accepted { true, Compact(*result), {} };
    if (result->is_array() && result->size() >= 2 && (*result)[1].is_string())
        accepted.protocol = (*result)[1].get<std::string>();
    return accepted;
}

} // namespace kalvren::electrum::server_version
