/*
 * Chooses a cell's font, alignment, stripe or text brush by item role, wrapped as the QVariant a
 * model's data() returns.
 */
#include "models/TableLook.h"

#include <QBrush>
#include <QColor>

namespace kalvren::models {

QFont TableFont(int weight, int pixelSize)
{
    QFont font("RobotoMono-Regular", 12, weight);
    // Replaces the 12 points above: a QFont keeps only the size set last.
    font.setPixelSize(pixelSize);
    return font;
}

QVariant StripeBrush(int row)
{
    if (row % 2 == 0)
        return SolidBrush("#393c43");
    return {};
}

QVariant SolidBrush(const char* colour)
{
    return QBrush(QColor(colour));
}

QVariant DefaultCellValue(int role, int row, bool centred)
{
    switch (role) {
    case Qt::FontRole:
        return TableFont(QFont::Normal, 12);
    case Qt::TextAlignmentRole:
        return centred ? kCentred : kLeftCentred;
    case Qt::BackgroundRole:
        return StripeBrush(row);
    case Qt::ForegroundRole:
        return SolidBrush("#ffffff");
    default:
        // Must stay invalid: the models return a valid value at once and would never reach their
        // column texts.
        return {};
    }
}

} // namespace kalvren::models
