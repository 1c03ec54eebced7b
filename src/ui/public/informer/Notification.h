#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <string>

// One message for the user, made where something happened and shown as a toast and a row of
// the notifications log. Type 2 is information, 3 a warning, 4 an error; any other value is
// accepted and shown like an error.
struct Notification {
    // Type 0, no text and a null time; the metatype system needs it.
    Notification() = default;
    // Both stamp the current local time; the first reads `text` as UTF-8.
    Notification(int type, const std::string& text);
    Notification(int type, const QString& text);

    int type = 0;
    QString text;
    QDateTime time;
};

Q_DECLARE_METATYPE(Notification)
