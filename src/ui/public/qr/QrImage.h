#pragma once

#include <QImage>
#include <QString>

class CQR_Encode;

namespace kalvren::qr {

// Paints an encoded symbol as the deposit dialog shows it: each module 6 x 6 pixels, a white
// border of one module, rounded corners of radius 7 that are transparent, and a thin white
// outline; 6 (n + 2) pixels square for n modules. A null image when the encoder holds no symbol.
QImage PaintSymbol(const CQR_Encode& encoder);

// Encodes `text` at level M with the smallest version and the best mask and paints it. A null
// image for an empty text, for one that does not fit, and for any text that is not plain ASCII:
// some UTF-8 byte pairs read as Kanji characters, which a reader would then decode wrongly.
QImage MakeQrImage(const QString& text);

} // namespace kalvren::qr
