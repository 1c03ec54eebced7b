#include "informer/NotificationWidget.h"

#include "ui_NotificationWidget.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QTimer>

namespace {

constexpr int kLifetimeMs = 3000;

QString BackgroundStyle(int type)
{
    switch (type) {
    case 2:
        return "background-color: #275233;";
    case 3:
        return "background-color: #896a1f;";
    default:
        return "background-color: #68232b;";
    }
}

} // namespace

NotificationWidget::NotificationWidget(const Notification& notification, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::NotificationWidget>()), m_notification(notification)
{
    m_ui->setupUi(this);
    m_ui->background->setStyleSheet(BackgroundStyle(notification.type));
    // Messages carry texts from servers: the form's label shows them as plain text only.
    m_ui->labelMessage->setText(notification.text);
    resize(width(), GetTextSizeHint(notification.text).height() + 16);
    QTimer::singleShot(kLifetimeMs, Qt::CoarseTimer, this, [this] { emit clicked(this); });
}

NotificationWidget::~NotificationWidget() = default;

QSize NotificationWidget::GetTextSizeHint(const QString& text) const
{
    const QLabel* label = m_ui->labelMessage;
    // The label's font comes from its style sheet, which applies once the label is polished.
    label->ensurePolished();
    const QRect area(0, 0, label->width(), label->height());
    return QFontMetrics(label->font()).boundingRect(area, Qt::TextWordWrap | Qt::AlignCenter, text).size();
}

void NotificationWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        emit clicked(this);
    QWidget::mousePressEvent(event);
}
