#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>

namespace kalvren::electrum {

// One Electrum request line, "\n" included:
//     {"jsonrpc": "2.0", "method": "<method>", "params": [<params>], "id": "<braced id>"}
// A parameter that is a decimal integer or exactly true or false is written bare; every other
// parameter is written as a JSON string, escaped, so no text can break the line or the JSON.
QString CreateJsonRpcRequest(const QString& method, const QStringList& params, const QUuid& id);

} // namespace kalvren::electrum
