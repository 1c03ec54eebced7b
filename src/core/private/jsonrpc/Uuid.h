#pragma once

#include <QUuid>

#include <nlohmann/json.hpp>

namespace kalvren::core::jsonrpc {

// "id" members: braced lower-case uuid text; a text that is not a uuid reads as the null uuid.
inline std::string UuidText(const QUuid& id)
{
    return id.toString(QUuid::WithBraces).toStdString();
}

inline QUuid ReadUuid(const nlohmann::json& value)
{
    return QUuid::fromString(QString::fromStdString(value.get<std::string>()));
}

} // namespace kalvren::core::jsonrpc
