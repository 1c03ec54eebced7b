/*
 * Turns a WebSocket close code into a fixed English name, with one common fallback for numbers it
 * does not list.
 */
#include "network/CloseCodeToString.h"

namespace kalvren::core {

QString CloseCodeToString(QWebSocketProtocol::CloseCode code)
{
    // Switching on the plain number lets codes without an enumerator reach the default. An
    // application code such as 4000, which the WebSocket standard leaves to private use, gives
    // UnknownCode.
    switch (static_cast<int>(code)) {
    case 1000: return QStringLiteral("CloseCodeNormal");
    case 1001: return QStringLiteral("CloseCodeGoingAway");
    case 1002: return QStringLiteral("CloseCodeProtocolError");
    case 1003: return QStringLiteral("CloseCodeDatatypeNotSupported");
    case 1004: return QStringLiteral("CloseCodeReserved1004");
    case 1005: return QStringLiteral("CloseCodeMissingStatusCode");
    case 1006: return QStringLiteral("CloseCodeAbnormalDisconnection");
    case 1007: return QStringLiteral("CloseCodeWrongDatatype");
    case 1008: return QStringLiteral("CloseCodePolicyViolated");
    case 1009: return QStringLiteral("CloseCodeTooMuchData");
    case 1010: return QStringLiteral("CloseCodeMissingExtension");
    case 1011: return QStringLiteral("CloseCodeBadOperation");
    case 1015: return QStringLiteral("CloseCodeTlsHandshakeFailed");
    default: return QStringLiteral("UnknownCode");
    }
}

} // namespace kalvren::core
