#include "delegates/OneLineTextItemDelegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QTextOption>

#include <optional>

namespace kalvren::delegates {

namespace {

// Whether the common style would draw `cell` as its panel and its text alone.
bool ShowsTextAlone(const QStyleOptionViewItem& cell)
{
    const auto features = cell.features & ~QStyleOptionViewItem::ViewItemFeatures(QStyleOptionViewItem::Alternate);
    const auto marked = QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_Editing;
    return features == QStyleOptionViewItem::HasDisplay && !(cell.state & marked) && !cell.text.isEmpty();
}

// The style that draws an item of `widget`. Under a style sheet that is the style beneath it:
// the sheet's style hands an item's drawing over whole, so its paddings take no part in it.
// None when the application's style is a sheet's too.
const QStyle* DrawingStyle(const QWidget* widget)
{
    const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    if (style->inherits("QStyleSheetStyle"))
        style = QApplication::style();
    return style->inherits("QStyleSheetStyle") ? nullptr : style;
}

// The rectangle the style draws a text-only cell's text in. It does not depend on the text, so
// a one-character text stands for it: asked with the cell's own text, the style would lay that
// text out to measure it.
QRect TextRectangle(const QStyle& style, const QStyleOptionViewItem& cell)
{
    QStyleOptionViewItem probe = cell;
    probe.text = QStringLiteral(" ");
    return style.subElementRect(QStyle::SE_ItemViewItemText, &probe, cell.widget);
}

// The pen of the common style for an item's text.
QColor TextColour(const QStyleOptionViewItem& cell)
{
    QPalette::ColorGroup group = cell.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(cell.state & QStyle::State_Active))
        group = QPalette::Inactive;
    return cell.palette.color(group, QPalette::Text);
}

// Lays `layout`'s text out as the style does, lines `lineWidth` wide; the width of its text when
// that is one line, none when it is more.
std::optional<qreal> LayOutOneLine(QTextLayout& layout, int lineWidth)
{
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(lineWidth);
    line.setPosition(QPointF(0, 0));
    const bool more = layout.createLine().isValid();
    layout.endLayout();
    return more ? std::nullopt : std::optional<qreal>(line.naturalTextWidth());
}

} // namespace

OneLineTextItemDelegate::OneLineTextItemDelegate(QObject* parent) : QStyledItemDelegate(parent) { }

void OneLineTextItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const QStyle* drawing = DrawingStyle(cell.widget);
    if (drawing == nullptr || !ShowsTextAlone(cell)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QStyle& style = *drawing;
    // The common style's margins on either side of an item's text.
    const int margin = style.pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, cell.widget) + 1;
    const QRect textRect = TextRectangle(style, cell).adjusted(margin, 0, -margin, 0);

    QTextOption textOption;
    textOption.setWrapMode(QTextOption::ManualWrap);
    textOption.setTextDirection(cell.direction);
    textOption.setAlignment(QStyle::visualAlignment(cell.direction, cell.displayAlignment));
    QTextLayout layout(cell.text, cell.font);
    layout.setTextOption(textOption);
    const std::optional<qreal> width = LayOutOneLine(layout, textRect.width());
    if (!width) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // Placed as the style places a laid-out text: at the rectangle's left, its lines' bounds
    // aligned vertically in it.
    const QRect linesRect = QStyle::alignedRect(
        Qt::LayoutDirectionAuto, cell.displayAlignment, layout.boundingRect().size().toSize(), textRect);
    // Too wide, it is elided as the style elides it, and that text is drawn.
    if (*width > textRect.width()) {
        layout.setText(QFontMetrics(cell.font).elidedText(cell.text, cell.textElideMode, textRect.width()));
        LayOutOneLine(layout, textRect.width());
    }

    painter->save();
    painter->setClipRect(cell.rect);
    style.drawPrimitive(QStyle::PE_PanelItemViewItem, &cell, painter, cell.widget);
    painter->setPen(TextColour(cell));
    layout.draw(painter, QPointF(textRect.x(), linesRect.top()));
    painter->restore();
}

} // namespace kalvren::delegates
