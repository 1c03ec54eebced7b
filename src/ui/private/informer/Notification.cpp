#include "informer/Notification.h"

Notification::Notification(int type, const std::string& text)
    : Notification(type, QString::fromStdString(text))
{
}

Notification::Notification(int type, const QString& text) : type(type), text(text), time(QDateTime::currentDateTime()) {}
