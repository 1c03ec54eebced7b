#pragma once

#include <QString>

#include <gtest/gtest.h>

class QImage;
class QWidget;

// The screen test kit. Tests of screens derive their fixture from ScreenTest, which makes the
// icons and fonts available as the program does. `ExpectScreenshot` renders a widget into
// <build>/screenshots/<Suite.Test>/<name>.png (scripts/screenshots.sh renders them all under
// Xvfb) and fails when the picture is nearly blank or a text of the widget has a character its
// font cannot draw (it would show as a box). Tests that write screenshots have "Screenshot" in
// their names: the script runs only those.
namespace kalvren::test {

class ScreenTest : public ::testing::Test {
public:
    static void SetUpTestSuite();
};

// The share of pixels whose colour is not the picture's most common one (its background).
double NonBackgroundShare(const QImage& image);

// The characters of `widget`'s texts (labels, buttons, line edits, at any depth, visible or
// not) that their widget's font has no glyph for, each once.
QString MissingGlyphs(const QWidget& widget);

// What of `widget` the user cannot see whole, one line each: a visible child that reaches past
// its visible parent's edge, and a visible one-line label whose text is wider than its room.
// Empty when everything fits.
QString CutOffParts(const QWidget& widget);

// Writes the screenshot and checks its non-background share against `minimumShare` and the
// widget's texts against their fonts. The file name is `name` with ".png".
void ExpectScreenshot(QWidget& widget, const QString& name, double minimumShare);

// Where the screenshots of the running test go.
QString ScreenshotDirectory();

} // namespace kalvren::test
