/*
 * Checks the painted QR image pixel by pixel and the texts for which no image is made. CQR_Encode
 * is run next to MakeQrImage on the same kind of text: in the first test it supplies the module
 * count the image size is derived from, in the second it shows that the encoder alone would take a
 * text the image function refuses.
 */
#include "qr/QrEncode.h"
#include "qr/QrImage.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <memory>

namespace qr_image_test {

TEST(QrImageTest, SymbolIsSixPixelsPerModuleWithRoundedCorners)
{
    const QString address = "0x52908400098527886E0F7030069857D2E4169EE7";
    auto encoder = std::make_unique<CQR_Encode>();
    const QByteArray bytes = address.toLatin1();
    // Level 1 and automatic version must match what MakeQrImage uses, or the module counts could
    // differ. Length 0 works because QByteArray ends its data with a zero byte.
    ASSERT_TRUE(encoder->EncodeData(1, 0, true, -1, bytes.constData(), 0));
    const int modules = encoder->GetSymbolSize();

    const QImage image = kalvren::qr::MakeQrImage(address);
    // One border module on each side makes modules + 2; a 21-module symbol would be 138 pixels
    // wide.
    ASSERT_EQ(image.size(), QSize(6 * (modules + 2), 6 * (modules + 2)));
    EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
    for (const QPoint corner : {QPoint(0, 0), QPoint(image.width() - 1, 0), QPoint(0, image.height() - 1),
                                QPoint(image.width() - 1, image.height() - 1)})
        EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << "transparent corner";
    EXPECT_EQ(image.pixelColor(image.width() / 2, 0), QColor(Qt::white)) << "outline";
    EXPECT_EQ(image.pixelColor(3, image.height() / 2), QColor(Qt::white)) << "one-module white border";
    // The finder pattern's top-left module, just inside the border.
    EXPECT_EQ(image.pixelColor(6 + 3, 6 + 3), QColor(Qt::black));
    // Ties the black pixel at (9, 9), the middle of the first module after the six-pixel border,
    // to the encoder's own module.
    EXPECT_TRUE(encoder->IsDark(0, 0));
}

// Byte pairs of UTF-8 such as E3 81 read as Kanji characters, so a reader would decode other
// characters than were meant: only ASCII texts are painted.
TEST(QrImageTest, TextsThatCannotBeShownGiveNoImage)
{
    auto encoder = std::make_unique<CQR_Encode>();
    // Two characters of three bytes each, which pair up as E3 81, 81 E3 and 81 82.
    const QByteArray hiragana = QString::fromUtf8("\xe3\x81\x81\xe3\x81\x82").toUtf8();
    ASSERT_TRUE(encoder->EncodeData(1, 0, true, -1, hiragana.constData(), hiragana.size()));
    EXPECT_EQ(encoder->GetSegmentMode(0), CQR_Encode::Kanji);

    EXPECT_TRUE(kalvren::qr::MakeQrImage(QString::fromUtf8("\xe3\x81\x81")).isNull());
    EXPECT_TRUE(kalvren::qr::MakeQrImage(QString::fromUtf8("bc1q\xc3\xa9")).isNull());
    EXPECT_TRUE(kalvren::qr::MakeQrImage("").isNull());
    EXPECT_TRUE(kalvren::qr::MakeQrImage(QString(3000, 'a')).isNull()) << "longer than version 40 holds";
    EXPECT_TRUE(kalvren::qr::PaintSymbol(CQR_Encode()).isNull()) << "an encoder that holds no symbol";
}

} // namespace qr_image_test
