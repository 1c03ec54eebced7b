#include "electrum/RequestLine.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

namespace kalvren::electrum {
namespace {

bool IsBareParameter(const QString& parameter)
{
    static const QRegularExpression integer(QStringLiteral("\\A(0|[1-9][0-9]*)\\z"));
    return parameter == QLatin1String("true") || parameter == QLatin1String("false")
        || integer.match(parameter).hasMatch();
}

QString WriteParameter(const QString& parameter)
{
    if (IsBareParameter(parameter))
        return parameter;
    return QString::fromStdString(nlohmann::json(parameter.toStdString()).dump());
}

} // namespace

QString CreateJsonRpcRequest(const QString& method, const QStringList& params, const QUuid& id)
{
    QStringList written;
    written.reserve(params.size());
    for (const QString& parameter : params)
        written.append(WriteParameter(parameter));
    // One pass over the frame, so a "%1" inside an inserted text is never replaced.
    return QStringLiteral(R"({"jsonrpc": "2.0", "method": "%1", "params": [%2], "id": "%3"})")
               .arg(method, written.join(QLatin1Char(',')), id.toString())
        + QLatin1Char('\n');
}

} // namespace kalvren::electrum
