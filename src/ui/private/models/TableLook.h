#pragma once

#include <QFont>
#include <QVariant>

// The look that the table models share.
namespace kalvren::models {

constexpr int kLeftCentred = Qt::AlignLeft | Qt::AlignVCenter;
constexpr int kCentred = Qt::AlignHCenter | Qt::AlignVCenter;

// Family "RobotoMono-Regular" at 12 points with `weight`, then `pixelSize` pixels.
QFont TableFont(int weight, int pixelSize);

// The stripes of a table: a solid #393C43 brush on even rows, an empty value on odd ones.
QVariant StripeBrush(int row);

// A solid brush of an opaque colour given as "#rrggbb".
QVariant SolidBrush(const char* colour);

// The look of a plain cell in `row`, for the font, alignment, background and foreground roles:
// TableFont(QFont::Normal, 12), centred or kLeftCentred, the stripes and white text. An empty
// value for any other role.
QVariant DefaultCellValue(int role, int row, bool centred);

} // namespace kalvren::models
