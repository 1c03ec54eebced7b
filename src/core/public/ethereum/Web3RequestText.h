#pragma once

#include <QJsonArray>
#include <QString>
#include <QUuid>

namespace kalvren::web3 {

// The text POSTed to the node for one request, "\n" included:
//     {"jsonrpc": "2.0", "method": "<method>", "params": <params>, "id": "<braced id>"}
// with the parameters in Qt's indented JSON form, line breaks kept.
QString CreateJsonRpcRequest(const QString& method, const QJsonArray& params, const QUuid& id);

} // namespace kalvren::web3
