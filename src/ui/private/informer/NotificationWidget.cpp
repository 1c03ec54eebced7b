#include "informer/NotificationWidget.h"

#include "ui_NotificationWidget.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QStringList>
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

// `text` with every word wider than `width` broken into lines that fit: word wrapping never
// breaks a word, and a label centres one that is too wide, cutting it at both ends, so that an
// order id or an identity would read as another.
QString BreakLongWords(const QString& text, const QFontMetrics& metrics, int width)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        QStringList words = line.split(QLatin1Char(' '));
        for (QString& word : words) {
            if (metrics.horizontalAdvance(word) <= width)
                continue;
            QString broken;
            QString piece;
            for (const QChar c : word) {
                if (!piece.isEmpty() && metrics.horizontalAdvance(piece + c) > width) {
                    broken += piece + QLatin1Char('\n');
                    piece.clear();
                }
                piece += c;
            }
            word = broken + piece;
        }
        line = words.join(QLatin1Char(' '));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

NotificationWidget::NotificationWidget(const Notification& notification, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::NotificationWidget>()), m_notification(notification)
{
    m_ui->setupUi(this);
    m_ui->background->setStyleSheet(BackgroundStyle(notification.type));
    // Messages carry texts from servers: the form's label shows them as plain text only.
    QLabel* label = m_ui->labelMessage;
    label->ensurePolished();
    const QString shown = BreakLongWords(notification.text, QFontMetrics(label->font()), label->minimumWidth());
    label->setText(shown);
    resize(width(), GetTextSizeHint(shown).height() + 16);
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
