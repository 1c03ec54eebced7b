#pragma once

#include <QString>
#include <QWebSocketProtocol>

namespace kalvren::orderservice {

// The name of a WebSocket close code for the logs ("CloseCodeNormal"); "UnknownCode" for a code
// without one.
QString CloseCodeToString(QWebSocketProtocol::CloseCode code);

} // namespace kalvren::orderservice
