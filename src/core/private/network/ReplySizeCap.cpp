/*
 * Aborts a reply once the bytes received or announced pass kMaxReplyBytes, and marks it with a
 * property that IsReplyTooLarge reads.
 */
#include "network/ReplySizeCap.h"

#include <QNetworkReply>

namespace kalvren::core {
namespace {

const char* const kTooLargeProperty = "kalvrenReplyTooLarge";

} // namespace

void CapReplySize(QNetworkReply* reply)
{
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if ((received > kMaxReplyBytes || total > kMaxReplyBytes) && !IsReplyTooLarge(reply)) {
            // Marked before the abort, so handlers that the abort triggers can already tell the
            // reason.
            reply->setProperty(kTooLargeProperty, true);
            reply->abort();
        }
    });
}

bool IsReplyTooLarge(const QNetworkReply* reply)
{
    return reply->property(kTooLargeProperty).toBool();
}

} // namespace kalvren::core
