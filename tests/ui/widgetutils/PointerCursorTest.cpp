#include "widgetutils/PointerCursor.h"

#include "support/ScreenAnswers.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QMenu>

#include <gtest/gtest.h>

namespace pointer_cursor_test {

using kalvren::test::ClearOverrideCursors;
using kalvren::test::OverrideCursorShape;

// Pointer feedback runs on every enter and leave: it must replace the override, or each pass
// would stack one more that the application never restores.
TEST(PointerCursorTest, EnterAndLeaveKeepOneOverride)
{
    ClearOverrideCursors();
    EXPECT_EQ(OverrideCursorShape(), std::nullopt);
    for (int pass = 0; pass < 5; ++pass) {
        kalvren::utils::SetOverrideCursor(Qt::PointingHandCursor);
        EXPECT_EQ(OverrideCursorShape(), Qt::PointingHandCursor);
        kalvren::utils::SetOverrideCursor(Qt::ArrowCursor);
    }
    EXPECT_EQ(OverrideCursorShape(), Qt::ArrowCursor) << "the arrow stays until the next enter";
    EXPECT_EQ(ClearOverrideCursors(), 1);

    // What the counting sees of Qt's own stacking.
    QApplication::setOverrideCursor(QCursor(Qt::PointingHandCursor));
    QApplication::setOverrideCursor(QCursor(Qt::ArrowCursor));
    EXPECT_EQ(ClearOverrideCursors(), 2);
}

// The screens open menus and questions in nested event loops; a test answers them from inside.
TEST(ScreenAnswersTest, AMenuAndAModalAreAnsweredFromInsideTheirLoops)
{
    QMenu menu;
    int triggered = 0;
    menu.addAction("Copy a: 1");
    QObject::connect(menu.addAction("Copy b: 2"), &QAction::triggered, [&] { ++triggered; });
    QStringList offered;
    const auto answer = kalvren::test::WhenMenuOpens([&](QMenu& open) {
        offered = kalvren::test::ActionTexts(open);
        EXPECT_TRUE(kalvren::test::ChooseAction(open, "Copy b: 2"));
    });
    EXPECT_EQ(menu.exec(QPoint(10, 10))->text(), "Copy b: 2");
    EXPECT_TRUE(answer->Answered());
    EXPECT_EQ(offered, (QStringList { "Copy a: 1", "Copy b: 2" }));
    EXPECT_EQ(triggered, 1);

    QDialog dialog;
    const kalvren::test::WhenShown accept(
        kalvren::test::OpenModal, [](QWidget& modal) { static_cast<QDialog&>(modal).accept(); });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_TRUE(accept.Answered());
}

} // namespace pointer_cursor_test
