#pragma once

#include "informer/Notification.h"

#include <QWidget>

#include <memory>

namespace Ui {
class NotificationWidget;
}

// One toast: the message on a box of its type's colour, as tall as the text needs. It
// announces `clicked` on a left click and once more after 3 seconds; its owner closes it.
class NotificationWidget : public QWidget {
    Q_OBJECT

public:
    NotificationWidget(const Notification& notification, QWidget* parent);
    ~NotificationWidget() override;

    // The size of `text` wrapped and centred in the message label's rectangle with its font;
    // it may be taller than the label.
    QSize GetTextSizeHint(const QString& text) const;

    const Notification& GetNotification() const { return m_notification; }

signals:
    void clicked(NotificationWidget* self);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::unique_ptr<Ui::NotificationWidget> m_ui;
    Notification m_notification;
};
