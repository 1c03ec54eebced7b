#include "style/SvgIcons.h"

#include "support/Screenshot.h"

#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <QWidget>

namespace svg_icons_test {

using kalvren::style::ShowSvgImage;
using kalvren::style::SvgIcon;

class SvgIconsTest : public kalvren::test::ScreenTest {};

// Qt's own icon of the files, made as a ".ui" file's icon set makes it.
QIcon QtIcon(const QString& file, const QString& checked)
{
    QIcon icon;
    icon.addFile(file, QSize(), QIcon::Normal, QIcon::Off);
    if (!checked.isEmpty())
        icon.addFile(checked, QSize(), QIcon::Normal, QIcon::On);
    return icon;
}

// `icon` painted into a `size` picture of `ratio` device pixels to a pixel, centred.
QImage Painted(const QIcon& icon, QSize size, qreal ratio, QIcon::Mode mode, QIcon::State state)
{
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    icon.paint(&painter, QRect(QPoint(0, 0), size), Qt::AlignCenter, mode, state);
    return image;
}

// Every size, mode and state, asked for and painted at one and two device pixels to a pixel, is
// Qt's own drawing pixel for pixel: square and wide files, a checked file of its own, a missing
// one (nothing drawn).
TEST_F(SvgIconsTest, TheKeptDrawingsAreQtsOwn)
{
    const struct {
        const char* file;
        const char* checked;
    } icons[] = {
        { ":/res/svg/ui/qr-code.svg", "" },
        { ":/res/svg/ui/travoske-logo.svg", "" },
        { ":/res/svg/ui/divider.svg", "" },
        { ":/res/svg/ui/history-normal.svg", ":/res/svg/ui/history-checked.svg" },
        { ":/res/svg/currencies/BTC.svg", "" },
        { ":/res/svg/ui/no-such-icon.svg", "" },
    };
    const QSize sizes[] = { { 15, 15 }, { 22, 22 }, { 26, 26 }, { 40, 20 }, { 7, 30 } };
    for (const auto& icon : icons) {
        SCOPED_TRACE(icon.file);
        const QIcon kept = SvgIcon(icon.file, icon.checked);
        const QIcon qt = QtIcon(icon.file, icon.checked);
        for (const QSize size : sizes) {
            for (const QIcon::Mode mode : { QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected }) {
                for (const QIcon::State state : { QIcon::Off, QIcon::On }) {
                    SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height() << " mode " << mode
                                                    << " state " << state);
                    EXPECT_EQ(kept.actualSize(size, mode, state), qt.actualSize(size, mode, state));
                    EXPECT_EQ(kept.pixmap(size, mode, state).toImage(), qt.pixmap(size, mode, state).toImage());
                    for (const qreal ratio : { 1.0, 2.0 })
                        EXPECT_EQ(Painted(kept, size, ratio, mode, state), Painted(qt, size, ratio, mode, state));
                }
            }
        }
    }
    EXPECT_FALSE(SvgIcon(":/res/svg/ui/qr-code.svg").pixmap(15, 15).isNull()) << "the comparison drew something";
}

// A second use of a file is the same icon, and a drawing already made is handed out again, not
// parsed and drawn anew; another file, or the file with a checked one, is an icon of its own.
TEST_F(SvgIconsTest, ASecondUseDrawsNothingNew)
{
    const QString file = ":/res/svg/ui/right-arrow-normal.svg";
    const QIcon first = SvgIcon(file);
    const QPixmap drawn = first.pixmap(26, 26);
    const QIcon second = SvgIcon(file);
    EXPECT_EQ(second.cacheKey(), first.cacheKey());
    EXPECT_EQ(second.pixmap(26, 26).cacheKey(), drawn.cacheKey());
    QImage painted(26, 26, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&painted);
    second.paint(&painter, QRect(0, 0, 26, 26));
    EXPECT_EQ(SvgIcon(file).pixmap(26, 26).cacheKey(), drawn.cacheKey()) << "painting used the kept drawing";
    EXPECT_NE(SvgIcon(file).pixmap(20, 20).cacheKey(), drawn.cacheKey()) << "another size is drawn";

    EXPECT_NE(SvgIcon(":/res/svg/ui/close.svg").cacheKey(), first.cacheKey());
    EXPECT_NE(SvgIcon(file, ":/res/svg/ui/close.svg").cacheKey(), first.cacheKey());
}

// What the window shows where `widget` is.
QImage Seen(const QWidget& widget)
{
    return widget.window()->grab(widget.geometry()).toImage();
}

// A widget showing a file looks as with the style sheet that shows it, square or wide, in a
// square or a wide widget; a new file replaces the old, and an empty one clears it.
TEST_F(SvgIconsTest, AShownImageLooksAsTheStyleSheetsImage)
{
    const char* const files[] = { ":/res/svg/currencies/BTC.svg", ":/res/svg/ui/travoske-logo.svg",
        ":/res/svg/ui/divider.svg" };
    const QSize sizes[] = { { 24, 24 }, { 120, 30 }, { 9, 40 } };
    QWidget window;
    window.setStyleSheet("QWidget#window { background-color: #272A2D; }");
    window.setObjectName("window");
    window.resize(200, 100);
    QWidget sheet(&window);
    QWidget shown(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const QSize size : sizes) {
        sheet.setGeometry(QRect(QPoint(0, 0), size));
        shown.setGeometry(QRect(QPoint(0, 50), size));
        for (const char* file : files) {
            SCOPED_TRACE(testing::Message() << file << " " << size.width() << "x" << size.height());
            sheet.setStyleSheet(QString("background-color: rgba(0, 0, 0, 0); image: url(%1);").arg(file));
            ShowSvgImage(shown, file);
            EXPECT_EQ(Seen(shown), Seen(sheet));
            EXPECT_EQ(shown.property("svg-image").toString(), file);
        }
    }
    sheet.setStyleSheet(QString());
    ShowSvgImage(shown, QString());
    EXPECT_EQ(Seen(shown), Seen(sheet));
}

} // namespace svg_icons_test
