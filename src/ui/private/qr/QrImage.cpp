#include "qr/QrImage.h"

#include "qr/QrEncode.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <memory>

namespace kalvren::qr {

namespace {

constexpr int kModulePixels = 6;
constexpr qreal kCornerRadius = 7;
constexpr int kLevelM = 1;

} // namespace

QImage PaintSymbol(const CQR_Encode& encoder)
{
    const int size = encoder.GetSymbolSize();
    if (size <= 0)
        return {};
    QImage code(size + 2, size + 2, QImage::Format_Mono);
    code.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    code.fill(1);
    for (int x = 0; x < size; ++x) {
        for (int y = 0; y < size; ++y) {
            if (encoder.IsDark(x, y))
                code.setPixel(x + 1, y + 1, 0);
        }
    }
    const QImage scaled = code.scaled(code.size() * kModulePixels, Qt::KeepAspectRatio, Qt::FastTransformation);

    QImage result(scaled.size(), QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    const QRectF area(0, 0, result.width(), result.height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(Qt::black));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawRoundedRect(area, kCornerRadius, kCornerRadius, Qt::AbsoluteSize);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.drawImage(0, 0, scaled);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setPen(QPen(QBrush(Qt::white), 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(Qt::NoBrush);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawRoundedRect(area, kCornerRadius, kCornerRadius, Qt::AbsoluteSize);
    painter.end();
    return result;
}

QImage MakeQrImage(const QString& text)
{
    const bool ascii = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() > 0 && c.unicode() < 0x80; });
    if (text.isEmpty() || !ascii)
        return {};
    const QByteArray bytes = text.toLatin1();
    // About 45 KB of fixed tables: kept off the stack.
    const auto encoder = std::make_unique<CQR_Encode>();
    if (!encoder->EncodeData(kLevelM, 0, true, -1, bytes.constData(), bytes.size()))
        return {};
    return PaintSymbol(*encoder);
}

} // namespace kalvren::qr
