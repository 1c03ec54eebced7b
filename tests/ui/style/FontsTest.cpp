#include "support/Screenshot.h"

#include <QFont>
#include <QFontInfo>

namespace fonts_test {

class FontsTest : public kalvren::test::ScreenTest {};

// Every family the screens name is drawn with a font the machine has, the same everywhere.
TEST_F(FontsTest, EveryFamilyOfTheScreensResolves)
{
    const struct {
        const char* family;
        const char* drawnWith;
    } cases[] = {
        {"Roboto Mono", "DejaVu Sans Mono"},
        {"Roboto Mono Medium", "DejaVu Sans Mono"},
        {"RobotoMono-Regular", "DejaVu Sans Mono"},
        {"Roboto", "DejaVu Sans"},
        {"Montserrat", "DejaVu Sans"},
    };
    for (const auto& c : cases) {
        QFont font(c.family);
        font.setPixelSize(12);
        EXPECT_EQ(QFontInfo(font).family().toStdString(), c.drawnWith) << c.family;
    }
}

} // namespace fonts_test
