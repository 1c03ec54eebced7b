#include "ethereum/Web3RequestText.h"

#include <QJsonDocument>

namespace kalvren::web3 {

QString CreateJsonRpcRequest(const QString& method, const QJsonArray& params, const QUuid& id)
{
    const QString paramsText = QString::fromUtf8(QJsonDocument(params).toJson(QJsonDocument::Indented));
    // One pass over the frame, so a "%2" inside a parameter is never replaced.
    return QStringLiteral(R"({"jsonrpc": "2.0", "method": "%1", "params": %2, "id": "%3"})")
               .arg(method, paramsText, id.toString())
        + QLatin1Char('\n');
}

} // namespace kalvren::web3
