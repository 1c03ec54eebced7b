#pragma once

#include <QtGlobal>

class QNetworkReply;

namespace kalvren::core {

// HTTP replies come from outside: none is read beyond this size.
inline constexpr qint64 kMaxReplyBytes = 16 * 1024 * 1024;
// The text with which a transport reports such a reply.
inline constexpr const char* kReplyTooLargeText = "reply larger than 16 MiB refused";

// Ends `reply` as soon as it announces or delivers more than kMaxReplyBytes, before it is read
// whole: a hostile server could otherwise fill the memory. The reply then finishes as aborted.
void CapReplySize(QNetworkReply* reply);

// Whether CapReplySize ended `reply`; its body is then not to be read.
bool IsReplyTooLarge(const QNetworkReply* reply);

} // namespace kalvren::core
