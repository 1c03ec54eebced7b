#pragma once

#include "api/IService.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <string>

// One message for the user, made where something happened and shown as a toast and a row of
// the notifications log. Success is shown as information, Warning as a warning and Error as an
// error; the toast shows any other type like an error, the log as plain text.
struct Notification {
    // Type None, no text and a null time; the metatype system needs it.
    Notification() = default;
    // Both stamp the current local time; the first reads `text` as UTF-8.
    Notification(kalvren::core::api::NotificationType type, const std::string& text);
    Notification(kalvren::core::api::NotificationType type, const QString& text);

    kalvren::core::api::NotificationType type = kalvren::core::api::NotificationType::None;
    QString text;
    QDateTime time;
};

Q_DECLARE_METATYPE(Notification)
