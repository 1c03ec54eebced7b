#include "informer/Notification.h"

Notification::Notification(kalvren::core::api::NotificationType type, const std::string& text)
    : Notification(type, QString::fromStdString(text))
{
}

Notification::Notification(kalvren::core::api::NotificationType type, const QString& text)
    : type(type), text(text), time(QDateTime::currentDateTime())
{
}
