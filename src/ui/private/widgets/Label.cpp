#include "widgets/Label.h"

#include <QFontMetrics>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOption>

namespace kalvren::widgets {

namespace {

constexpr int kFlags = Qt::TextWrapAnywhere | Qt::AlignCenter;

} // namespace

Label::Label(QWidget* parent) : QLabel(parent)
{
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void Label::setText(const QString& text)
{
    m_text = text;
    FitHeight();
    updateGeometry();
    update();
}

bool Label::hasHeightForWidth() const
{
    return true;
}

int Label::heightForWidth(int width) const
{
    // The font may come from a style sheet, which applies once the label is polished.
    ensurePolished();
    return QFontMetrics(font()).boundingRect(QRect(0, 0, width, height()), kFlags, m_text).height();
}

void Label::FitHeight()
{
    setMinimumHeight(heightForWidth(width()));
}

void Label::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    // A width settled after the text was set (layouts settle late) needs another height.
    if (event->size().width() != event->oldSize().width())
        FitHeight();
}

void Label::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    // The whole rectangle, not the damaged part: a partial repaint must not move the text.
    Q_UNUSED(event);
    style()->drawItemText(&painter, rect(), kFlags, palette(), isEnabled(), m_text);
}

} // namespace kalvren::widgets
