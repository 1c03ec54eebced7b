#include "qr/QrEncode.h"
#include "qr/QrImage.h"
#include "support/QrReader.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <memory>
#include <string>

// The painted symbols must read back, with the one-module white border they have, on the
// deposit dialog's dark background. zbarimg (zbar-tools) is the reader.
namespace qr_decode_test {

// The symbol as the dialog shows it: on its background, with some room around it.
QImage OnDialogBackground(const QImage& symbol)
{
    QImage shown(symbol.size() + QSize(40, 40), QImage::Format_RGB32);
    shown.fill(QColor("#2E3136"));
    QPainter painter(&shown);
    painter.drawImage(20, 20, symbol);
    return shown;
}

std::string Decode(const QImage& symbol)
{
    return kalvren::test::ReadQrCode(OnDialogBackground(symbol));
}

std::string EncodeAndDecode(const std::string& text, int level, int mask = -1, int* version = nullptr)
{
    const auto encoder = std::make_unique<CQR_Encode>();
    if (!encoder->EncodeData(level, 0, true, mask, text.data(), static_cast<int>(text.size()))) {
        ADD_FAILURE() << "not encoded: " << text.substr(0, 40);
        return {};
    }
    if (version)
        *version = encoder->GetVersion();
    return Decode(kalvren::qr::PaintSymbol(*encoder));
}

std::string Repeat(const std::string& part, std::size_t length)
{
    std::string text;
    while (text.size() < length)
        text += part;
    return text.substr(0, length);
}

TEST(QrDecodeTest, AddressesAndTextsAtEveryLevel)
{
    const std::string corpus[] = {
        "bcrt1qw508d6qejxtdg4y5r3zarvary0c5xw7kygt080",
        "bcrt1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3qzf4jry",
        "bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq",
        "BC1QAR0SRRR7XFKVY5L643LYDNW9RE59GTZZWF5MDQ",
        "1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa",
        "3J98t1WpEZ73CNmQviecrnyiWrnqRhWNLy",
        "mipcBbFg9gMiCh81Kj8tqqdgoZub1ZJRfn",
        "0x52908400098527886E0F7030069857D2E4169EE7",
        "0xde709f2102306220921060314715629080e2fb77",
        "HELLO WORLD",
        "01234567",
        "0101010101110100100101001011101010001010111101010",
        "tb1q12345abc 99 Luftballons: $4.50 + 7% = ?",
        "~!@#^&()_={}[]|\\;'<>,`\"\t",
    };
    for (const std::string& text : corpus) {
        for (int level = 0; level <= 3; ++level)
            EXPECT_EQ(EncodeAndDecode(text, level), text) << "level " << level;
    }
}

TEST(QrDecodeTest, EveryMask)
{
    const std::string address = "bcrt1qw508d6qejxtdg4y5r3zarvary0c5xw7kygt080";
    for (int mask = 0; mask <= 7; ++mask)
        EXPECT_EQ(EncodeAndDecode(address, 1, mask), address) << "mask " << mask;
}

// Each version group's first and last versions, up to the largest symbol.
TEST(QrDecodeTest, VersionLimits)
{
    const struct {
        int level;
        std::size_t length;
        const char* part;
        int version;
    } cases[] = {
        {1, 14, "bcrtqw", 1},
        {1, 180, "lower case letters only ", 9},
        {1, 213, "lower case letters only ", 10},
        {1, 1059, "lower case letters only ", 26},
        {1, 1125, "lower case letters only ", 27},
        {1, 2331, "lower case letters only ", 40},
        {0, 7089, "31415926535897932384626433832795028841971", 40},
        {3, 1852, "ALPHANUMERIC $%*+-./: ", 40},
    };
    for (const auto& c : cases) {
        const std::string text = Repeat(c.part, c.length);
        int version = 0;
        EXPECT_EQ(EncodeAndDecode(text, c.level, -1, &version), text) << c.length;
        EXPECT_EQ(version, c.version) << c.length;
    }
}

TEST(QrDecodeTest, AddressImageOfTheDepositDialog)
{
    const QString address = "bcrt1qw508d6qejxtdg4y5r3zarvary0c5xw7kygt080";
    const QImage image = kalvren::qr::MakeQrImage(address);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(Decode(image), address.toStdString());
}

} // namespace qr_decode_test
