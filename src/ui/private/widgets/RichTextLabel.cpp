#include "widgets/RichTextLabel.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QUrl>
#include <QtMath>

#include <algorithm>
#include <utility>

namespace kalvren::widgets {

RichTextLabel::RichTextLabel(QWidget* parent) : QLabel(parent)
{
    m_document.setDocumentMargin(0);
    m_document.setUndoRedoEnabled(false);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Needed for the pointing hand over links.
    setMouseTracking(true);
}

void RichTextLabel::setText(const QString& text)
{
    // QLabel keeps the text too, for `text()` and accessibility; only this label draws it.
    QLabel::setText(text);
    if (textFormat() == Qt::PlainText || (textFormat() == Qt::AutoText && !Qt::mightBeRichText(text)))
        m_document.setPlainText(text);
    else
        m_document.setHtml(text);
    m_pressedAnchor.clear();
    updateGeometry();
    update();
}

const QTextDocument& RichTextLabel::LaidOut(int width) const
{
    // The font may come from a style sheet, which applies once the label is polished.
    ensurePolished();
    if (m_document.defaultFont() != font())
        m_document.setDefaultFont(font());
    QTextOption option = m_document.defaultTextOption();
    const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
    if (option.wrapMode() != QTextOption::WrapAtWordBoundaryOrAnywhere || option.alignment() != horizontal) {
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setAlignment(horizontal);
        m_document.setDefaultTextOption(option);
    }
    m_document.setTextWidth(width < 0 ? -1 : width);
    return m_document;
}

bool RichTextLabel::hasHeightForWidth() const
{
    return true;
}

int RichTextLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const int textWidth = std::max(width - margins.left() - margins.right(), 0);
    return qCeil(LaidOut(textWidth).size().height()) + margins.top() + margins.bottom();
}

QSize RichTextLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    const QSizeF natural = LaidOut(-1).size();
    return QSize(qCeil(natural.width()) + margins.left() + margins.right(),
        qCeil(natural.height()) + margins.top() + margins.bottom());
}

QSize RichTextLabel::minimumSizeHint() const
{
    // As narrow as the font's widest character, as low as its unbroken lines: layouts ask
    // `heightForWidth` for the height at the width they give.
    ensurePolished();
    const QMargins margins = contentsMargins();
    const int narrowest = fontMetrics().maxWidth();
    const int lines = qCeil(LaidOut(-1).size().height());
    return QSize(narrowest + margins.left() + margins.right(), lines + margins.top() + margins.bottom());
}

QPoint RichTextLabel::TextOrigin() const
{
    const QRect area = contentsRect();
    const int height = qCeil(LaidOut(area.width()).size().height());
    int top = area.top();
    if (alignment() & Qt::AlignBottom)
        top += area.height() - height;
    else if (alignment() & Qt::AlignVCenter)
        top += (area.height() - height) / 2;
    return { area.left(), top };
}

void RichTextLabel::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    drawFrame(&painter);
    painter.translate(TextOrigin());
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.palette.setColor(QPalette::Text, palette().color(foregroundRole()));
    LaidOut(contentsRect().width()).documentLayout()->draw(&painter, context);
}

QString RichTextLabel::AnchorAt(const QPoint& position) const
{
    const QPoint origin = TextOrigin();
    return m_document.documentLayout()->anchorAt(QPointF(position - origin));
}

bool RichTextLabel::LinksFollowMouse() const
{
    return textInteractionFlags() & Qt::LinksAccessibleByMouse;
}

void RichTextLabel::mousePressEvent(QMouseEvent* event)
{
    m_pressedAnchor = LinksFollowMouse() && event->button() == Qt::LeftButton ? AnchorAt(event->pos()) : QString();
    event->setAccepted(!m_pressedAnchor.isEmpty());
}

void RichTextLabel::mouseMoveEvent(QMouseEvent* event)
{
    if (LinksFollowMouse() && !AnchorAt(event->pos()).isEmpty())
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    event->ignore();
}

void RichTextLabel::mouseReleaseEvent(QMouseEvent* event)
{
    const QString pressed = std::exchange(m_pressedAnchor, QString());
    if (pressed.isEmpty() || event->button() != Qt::LeftButton || AnchorAt(event->pos()) != pressed) {
        event->ignore();
        return;
    }
    if (openExternalLinks())
        QDesktopServices::openUrl(QUrl(pressed));
    else
        emit linkActivated(pressed);
}

void RichTextLabel::contextMenuEvent(QContextMenuEvent* event)
{
    // QLabel's menu finds links in its own layout of the text, which is not the one shown.
    event->ignore();
}

void RichTextLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        updateGeometry();
}

} // namespace kalvren::widgets
