/*
 * Renders a widget to a PNG for the running test and checks both the picture and the live widget
 * tree for display faults. ExpectScreenshot drives the rest: it settles the layout, grabs and
 * saves the image, then compares its non-background share with a minimum and expects empty reports
 * from MissingGlyphs and CutOffParts. Those two walk the widget's descendants and return text, so
 * a failure prints what was found. The fixture's suite setup has to run first, because the icons
 * and font substitutions it installs affect what is drawn and measured.
 */
#include "support/Screenshot.h"

#include "common/Resources.h"
#include "style/Fonts.h"
#include "support/BuildPaths.h"
#include "widgets/Label.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>

namespace kalvren::test {

// GoogleTest runs this once before a suite's first test; a derived fixture that declares its own
// SetUpTestSuite hides this one and must call it.
void ScreenTest::SetUpTestSuite()
{
    InitResources();
    style::InstallFontSubstitutions();
}

double NonBackgroundShare(const QImage& image)
{
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
    const qint64 total = static_cast<qint64>(pixels.width()) * pixels.height();
    // An empty image has no pixels to divide by.
    if (total == 0)
        return 0;
    QHash<QRgb, qint64> counts;
    qint64 background = 0;
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        // Counts only grow, so the running maximum ends as the count of the commonest colour: with
        // 90 white and 10 black pixels the share is (100 - 90) / 100 = 0.1.
        for (int x = 0; x < pixels.width(); ++x)
            background = std::max(background, ++counts[line[x]]);
    }
    return static_cast<double>(total - background) / static_cast<double>(total);
}

namespace {

// `missing` is shared by the whole walk, so a character already reported for one widget is not
// tested against another's font.
void CollectMissing(const QWidget& widget, const QString& text, QString& missing)
{
    // The font a style sheet gives applies once the widget is polished.
    widget.ensurePolished();
    const QFontMetrics metrics(widget.font());
    for (const QChar character : text) {
        if (character.isSpace() || missing.contains(character))
            continue;
        if (!metrics.inFont(character))
            missing.append(character);
    }
}

QString TextOf(const QWidget& widget)
{
    // The screens' own label keeps its text away from QLabel.
    if (const auto* label = dynamic_cast<const widgets::Label*>(&widget))
        return label->GetText();
    if (const auto* label = qobject_cast<const QLabel*>(&widget))
        return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget))
        return button->text();
    if (const auto* edit = qobject_cast<const QLineEdit*>(&widget))
        return edit->text() + edit->placeholderText();
    return {};
}

} // namespace

QString MissingGlyphs(const QWidget& widget)
{
    QString missing;
    CollectMissing(widget, TextOf(widget), missing);
    // findChildren leaves out the widget itself, hence the separate call before the loop.
    for (const QWidget* child : widget.findChildren<QWidget*>())
        CollectMissing(*child, TextOf(*child), missing);
    return missing;
}

QString ScreenshotDirectory()
{
    // Null outside a running test, so call this only from within one.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QString name = QString("%1.%2").arg(test->test_suite_name(), test->name());
    // Parameterized tests have slashes in their names, which would create nested folders:
    // "Sizes/PageTest.Opens/0" becomes "Sizes_PageTest.Opens_0".
    name.replace('/', '_');
    return BuildPath(QStringLiteral("screenshots/") + name);
}

QString CutOffParts(const QWidget& widget)
{
    QString found;
    const auto name = [](const QWidget& part) {
        return QString(part.metaObject()->className()) + " " + part.objectName();
    };
    for (const QWidget* part : widget.findChildren<QWidget*>()) {
        const QWidget* parent = part->parentWidget();
        // isVisible is false until the ancestors are shown too, so the widget must be shown for
        // this check to examine its children.
        if (!part->isVisible() || part->isWindow() || !parent || !parent->isVisible())
            continue;
        // A scroll area's content is meant to be larger than what shows of it.
        if (parent->objectName() == QLatin1String("qt_scrollarea_viewport"))
            continue;
        // Geometry is in the parent's coordinates: a child at x 90 and 20 wide does not fit a
        // parent 100 wide.
        if (!parent->rect().contains(part->geometry()))
            found += name(*part) + " reaches past " + name(*parent) + "\n";
        const auto* label = qobject_cast<const QLabel*>(part);
        // Wrapped text may use several lines, and the markup in rich text would be measured as if
        // it were drawn, so neither is compared with the width.
        if (label && !label->wordWrap() && !label->text().isEmpty() && label->textFormat() != Qt::RichText
            && !Qt::mightBeRichText(label->text())
            && label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width())
            found += name(*part) + " cuts \"" + label->text() + "\"\n";
    }
    return found;
}

void ExpectScreenshot(QWidget& widget, const QString& name, double minimumShare)
{
    // A text set in this turn is laid out by a posted request before anything is painted: the
    // picture and the checks are of the screen as the user sees it, after those requests ran.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QImage image = widget.grab().toImage();
    const QString directory = ScreenshotDirectory();
    ASSERT_TRUE(QDir().mkpath(directory));
    const QString path = directory + "/" + name + ".png";
    ASSERT_TRUE(image.save(path)) << path.toStdString();
    // The checks from here on do not stop at a failure, so one run reports all three, with the
    // picture already saved for inspection.
    EXPECT_GE(NonBackgroundShare(image), minimumShare) << "nearly blank: " << path.toStdString();
    EXPECT_EQ(MissingGlyphs(widget).toStdString(), "") << "characters without a glyph in " << path.toStdString();
    EXPECT_EQ(CutOffParts(widget).toStdString(), "") << "cut off in " << path.toStdString();
}

} // namespace kalvren::test
