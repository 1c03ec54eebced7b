#pragma once

#include <QString>
#include <QWebSocketProtocol>

namespace kalvren::core {

// The name of a WebSocket close code for the logs ("CloseCodeNormal"); "UnknownCode" for a code
// without one.
QString CloseCodeToString(QWebSocketProtocol::CloseCode code);

} // namespace kalvren::core
