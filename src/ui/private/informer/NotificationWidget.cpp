#include "informer/NotificationWidget.h"

#include "ui_NotificationWidget.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QStringList>
#include <QTimer>

namespace {

constexpr int kLifetimeMs = 3000;

QString BackgroundStyle(kalvren::core::api::NotificationType type)
{
    switch (type) {
    case kalvren::core::api::NotificationType::Success:
        return "background-color: #275233;";
    case kalvren::core::api::NotificationType::Warning:
        return "background-color: #896a1f;";
    default:
        return "background-color: #68232b;";
    }
}

// Where a host name or an address may go on to the next line: after one of these.
bool IsBreakAfter(QChar c)
{
    return c == QLatin1Char('.') || c == QLatin1Char(':') || c == QLatin1Char('/');
}

// `text` with every word wider than `width` broken into lines that fit: word wrapping never
// breaks a word, and a label centres one that is too wide, cutting it at both ends, so that an
// order id or an identity would read as another. A word breaks after its last dot, colon or
// slash that fits, so that a host name keeps its labels whole; one without them breaks anywhere.
QString BreakLongWords(const QString& text, const QFontMetrics& metrics, int width)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        QStringList words = line.split(QLatin1Char(' '));
        for (QString& word : words) {
            QString broken;
            QString rest = word;
            while (metrics.horizontalAdvance(rest) > width) {
                int fits = 1;
                while (fits < rest.size() && metrics.horizontalAdvance(rest.left(fits + 1)) <= width)
                    ++fits;
                int cut = fits;
                while (cut > 0 && !IsBreakAfter(rest.at(cut - 1)))
                    --cut;
                if (cut == 0)
                    cut = fits;
                broken += rest.left(cut) + QLatin1Char('\n');
                rest = rest.mid(cut);
            }
            word = broken + rest;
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
