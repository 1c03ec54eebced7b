/*
 * Types, pastes, clicks and resizes its way through the project's input widgets and checks the
 * text, cursor, echo mode, height and links that result. The tests share no widget: each builds
 * its own, so they can run in any order. Tests of the plain input field send keys to a field that
 * is never shown, while those that depend on layout or mouse positions first show a window and
 * wait until it is exposed. Sizes settle only in the event loop, so these tests wait or turn the
 * loop before they measure or take a picture.
 */
#include "support/EventLoop.h"
#include "support/Screenshot.h"
#include "widgets/InputLineEdit.h"
#include "widgets/Label.h"
#include "widgets/PasswordLineEdit.h"
#include "widgets/RichTextLabel.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

namespace input_widgets_test {

using kalvren::widgets::InputLineEdit;
using kalvren::widgets::Label;
using kalvren::widgets::PasswordLineEdit;
using kalvren::widgets::RichTextLabel;

class InputWidgetsTest : public kalvren::test::ScreenTest {};

// Types `keys` one by one into a decimal field with the given digit counts.
QString TypeDecimal(int integral, int fractional, const QString& keys)
{
    // A new field for each call, so no row of the table starts from another's text. The digit
    // counts are set before typing because each setter empties the field.
    InputLineEdit edit;
    edit.SetNumberIntegralDigits(integral);
    edit.SetNumberFractionalDigits(fractional);
    QTest::keyClicks(&edit, keys);
    return edit.text();
}

// The field judges the whole text after each key, and a key that makes it invalid is dropped while
// later keys still count. With 8/2, "1.234" passes through "1.", "1.2" and "1.23"; the 4 would be
// a third fractional digit, so "1.23" stays. With 0 fractional digits the point itself is still
// accepted, hence "12." for "12.3".
TEST_F(InputWidgetsTest, DecimalFieldKeepsOnlyNumbersThatFit)
{
    const struct {
        int integral;
        int fractional;
        const char* keys;
        const char* shown;
    } cases[] = {
        {8, 2, "1,5", "1.5"},
        {8, 2, "1.5", "1.5"},
        {8, 2, ".", "0."},
        {8, 2, ".5", "0.5"}, // the digit after a leading point lands after it, not before
        {8, 2, ",25", "0.25"},
        {8, 2, "1.234", "1.23"},
        {8, 2, "123456789", "12345678"},
        {8, 2, "12 ", "12"},
        {8, 2, "1a2", "12"},
        {8, 2, "1..2", "1.2"},
        {8, 2, "-1", "1"},
        {8, 0, "12.", "12."},
        {8, 0, "12.3", "12."},
        {0, 0, "1.5", ""},
        {18, 18, "1.000000000000000001", "1.000000000000000001"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TypeDecimal(c.integral, c.fractional, c.keys).toStdString(), c.shown)
            << c.integral << "/" << c.fractional << " typing " << c.keys;
}

// A refused key brings back the last valid text, so clearing the field has to make the empty text
// the valid one. Otherwise the "x" would bring "12" back.
TEST_F(InputWidgetsTest, ClearingTheFieldForgetsTheLastValidText)
{
    InputLineEdit edit;
    edit.SetNumberIntegralDigits(8);
    edit.SetNumberFractionalDigits(2);
    QTest::keyClicks(&edit, "12");
    // Selecting everything makes the backspace one edit from "12" to "", without passing through
    // "1".
    edit.selectAll();
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.text(), "");
    QTest::keyClicks(&edit, "x");
    EXPECT_EQ(edit.text(), "") << "nothing valid to fall back on but the empty text";
}

TEST_F(InputWidgetsTest, RefusedEditKeepsTheCursor)
{
    InputLineEdit edit;
    edit.SetNumberIntegralDigits(8);
    edit.SetNumberFractionalDigits(2);
    QTest::keyClicks(&edit, "1234");
    edit.setCursorPosition(2);
    // The key makes "12x34" with the cursor at 3; the text goes back to "1234" but the cursor
    // stays at 3 instead of jumping to the end at 4.
    QTest::keyClicks(&edit, "x");
    EXPECT_EQ(edit.text(), "1234");
    EXPECT_EQ(edit.cursorPosition(), 3) << "where the refused key left it";
}

TEST_F(InputWidgetsTest, SettersEmptyTheField)
{
    InputLineEdit edit;
    // Run in this order on the same field, so each setter's effect lasts into the next round,
    // where a "1" must still be accepted.
    const std::vector<std::function<void()>> setters = {
        [&] { edit.SetNumberIntegralDigits(6); },
        [&] { edit.SetNumberFractionalDigits(3); },
        [&] { edit.SetContentType(InputLineEdit::Decimal); },
        [&] { edit.ResetText(); },
    };
    edit.SetNumberIntegralDigits(8);
    edit.SetNumberFractionalDigits(2);
    for (std::size_t i = 0; i < setters.size(); ++i) {
        QTest::keyClicks(&edit, "1");
        // Without text in the field, the check after the setter would pass for nothing.
        ASSERT_EQ(edit.text(), "1");
        setters[i]();
        EXPECT_EQ(edit.text(), "") << "setter " << i;
    }
    edit.SetNumberIntegralDigits(-3);
    QTest::keyClicks(&edit, "1");
    EXPECT_EQ(edit.text(), "") << "a negative count counts as 0 digits";
}

TEST_F(InputWidgetsTest, PatternFieldChecksEachEditOnItsOwn)
{
    const QString address = "0x52908400098527886E0F7030069857D2E4169EE7";
    InputLineEdit edit;
    edit.SetContentType(InputLineEdit::Pattern, {QRegularExpression("^0x[a-fA-F0-9]{40}$")});
    // The first key gives "0", which the 42-character expression refuses, so the field is empty
    // again and "x" is then tried alone, and so on to the end.
    QTest::keyClicks(&edit, address);
    EXPECT_EQ(edit.text(), "") << "each prefix must match by itself";

    // A paste is a single edit, so the expression sees the complete address at once.
    QApplication::clipboard()->setText(address);
    edit.paste();
    EXPECT_EQ(edit.text(), address);

    // Expressions that accept prefixes let the user type.
    edit.SetContentType(InputLineEdit::Pattern, {QRegularExpression("^0x[a-fA-F0-9]{0,40}$"), QRegularExpression("^0?$")});
    // One matching expression is enough: "0" passes by the second, "0x" and longer by the first.
    // The "z" matches neither and is dropped.
    QTest::keyClicks(&edit, address.left(10) + "z");
    EXPECT_EQ(edit.text(), address.left(10));
}

TEST_F(InputWidgetsTest, PatternModeSettersFallBackToAnyWordCharacter)
{
    InputLineEdit edit;
    edit.SetContentType(InputLineEdit::Pattern, {QRegularExpression("^x$")});
    edit.SetNumberIntegralDigits(4);
    ASSERT_EQ(edit.GetExpressions().size(), 1);
    EXPECT_EQ(edit.GetExpressions().front().pattern(), "\\w");
    // The leading space has no word character and is refused; "a", "a " and "a ," each contain one
    // and are kept.
    QTest::keyClicks(&edit, " a ,");
    EXPECT_EQ(edit.text().toStdString(), "a ,") << "an unanchored match of any word character";
}

TEST_F(InputWidgetsTest, PasswordShowsAndHidesWhatWasTyped)
{
    QWidget window;
    auto* password = new PasswordLineEdit(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QLineEdit* edit = password->GetLineEditMutable();
    QPushButton* button = password->GetPeepholeButton();
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(button->styleSheet().contains("peephole-hide.svg"));

    password->SetText("correct horse");
    EXPECT_EQ(password->GetText(), "correct horse");
    password->ShowPassword(true);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
    EXPECT_TRUE(button->isChecked());
    EXPECT_TRUE(button->styleSheet().contains("peephole-show.svg"));

    // Moves the focus off the field, so that finding it there afterwards is the toggle's doing.
    button->setFocus();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(button->styleSheet().contains("peephole-hide.svg"));
    EXPECT_TRUE(edit->hasFocus()) << "each toggle gives the field the focus";

    password->Clear();
    EXPECT_EQ(password->GetText(), "");
}

TEST_F(InputWidgetsTest, LabelHeightFollowsItsWidth)
{
    // Without spaces, the address can only wrap by breaking inside the word.
    const QString address = "bcrt1qw508d6qejxtdg4y5r3zarvary0c5xw7kygt080a9c3v4hgz7x6r5rxysz";
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* label = new Label(&window);
    layout->addWidget(label);
    window.resize(400, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    label->setText(address);
    const int wide = label->minimumHeight();
    EXPECT_GT(wide, 0);

    // The deposit dialog's layout settles its width after the text is set.
    window.resize(120, 400);
    ASSERT_TRUE(kalvren::test::SpinUntil([&] { return label->width() < 130; }, std::chrono::seconds(5)));
    EXPECT_GT(label->minimumHeight(), wide) << "a narrower label wraps into more lines";
    // Shows that the minimum height was worked out again for the new width, not left from the wide
    // layout.
    EXPECT_EQ(label->minimumHeight(), label->heightForWidth(label->width()));
    EXPECT_GE(label->height(), label->minimumHeight()) << "the whole address stays visible";
}

// A link much wider than the label (a transaction page's address) breaks into lines that fit,
// the label grows to hold them, and every line of the link is the link for the mouse.
TEST_F(InputWidgetsTest, RichTextLabelBreaksLongWordsAndKeepsItsLinks)
{
    const QString link = "https://explorer.test/tx/" + QString(64, 'a');
    const QString html = QString("sent - track at:<br><a href=\"%1\">%1</a>").arg(link);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* label = new RichTextLabel(&window);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    // The mouse positions below are counted from the label's top left corner, so the text has to
    // start there.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(label);
    // Takes the spare height, so the label's height comes from its own needs and not from filling
    // the window.
    layout->addStretch();
    window.resize(200, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    label->setText(html);
    // However the link is broken for display, text() returns the string as it was set.
    EXPECT_EQ(label->text(), html);

    const QFontMetrics metrics(label->font());
    const int width = label->width();
    // If the link fitted on one line, the checks below would prove nothing about breaking it.
    ASSERT_LT(width, metrics.horizontalAdvance(link));
    EXPECT_LE(label->minimumSizeHint().width(), width);
    // One line for the sentence plus the link's width divided by the label's, rounded up: a 620
    // pixel link in 180 pixels gives 1 + 799 / 180 = 5. This is a lower bound, as lines may break
    // before the edge.
    const int lines = 1 + (metrics.horizontalAdvance(link) + width - 1) / width;
    const int height = label->heightForWidth(width);
    EXPECT_GE(height, lines * metrics.height()) << "every piece of the link has a line of its own";
    ASSERT_TRUE(kalvren::test::SpinUntil([&] { return label->height() >= height; }, std::chrono::seconds(5)))
        << label->height() << " of " << height;

    QSignalSpy activated(label, &QLabel::linkActivated);
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(3, metrics.height() / 2));
    EXPECT_TRUE(activated.isEmpty()) << "the sentence is no link";
    // Half a line above the bottom of the text, measured from the computed height because the
    // label itself may be taller.
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(3, height - metrics.height() / 2));
    ASSERT_EQ(activated.size(), 1) << "the link's last line";
    EXPECT_EQ(activated.at(0).at(0).toString(), link);
    QTest::mouseMove(label, QPoint(3, height - metrics.height() / 2));
    EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseMove(label, QPoint(3, metrics.height() / 2));
    EXPECT_EQ(label->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(InputWidgetsTest, Screenshots)
{
    QWidget window;
    window.setStyleSheet("background-color: #2e3136; color: #ffffff; font-family: \"Roboto Mono\"; font-size: 12px;");
    auto* layout = new QVBoxLayout(&window);
    auto* amount = new InputLineEdit(&window);
    amount->SetNumberIntegralDigits(8);
    amount->SetNumberFractionalDigits(8);
    amount->setText("0.00125");
    auto* address = new InputLineEdit(&window);
    address->setPlaceholderText("Receiver address");
    auto* password = new PasswordLineEdit(&window);
    password->SetText("secret words");
    auto* shown = new PasswordLineEdit(&window);
    shown->SetText("secret words");
    shown->ShowPassword(true);
    auto* label = new Label(&window);
    label->setStyleSheet("color: #efad0d; font-family: \"Roboto\"; font-size: 14px;");
    // The list's type is spelled out because the pointers are of different classes and no common
    // type would be deduced.
    for (QWidget* widget : std::initializer_list<QWidget*>{amount, address, password, shown, label})
        layout->addWidget(widget);
    window.resize(260, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    label->setText("0x52908400098527886E0F7030069857D2E4169EE7");
    // The label's new height reaches the layout in the next pass of the event loop.
    kalvren::test::TurnEventLoop();
    kalvren::test::ExpectScreenshot(window, "input-widgets", 0.03);
}

} // namespace input_widgets_test
