#pragma once

#include <QString>
#include <QStringList>
#include <Qt>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QObject;
class QWidget;

// Answering from a test what the screens open in nested event loops (a context menu's exec, a
// modal question), and reading the application's override cursor.
namespace kalvren::test {

// Polls at every pass of any event loop, the nested ones included, until `find` gives a
// widget, then calls `answer` with it, once. Arm it before the call that opens the widget;
// destroying it stops the polling.
class WhenShown {
public:
    WhenShown(std::function<QWidget*()> find, std::function<void(QWidget&)> answer);
    ~WhenShown();
    WhenShown(const WhenShown&) = delete;
    WhenShown& operator=(const WhenShown&) = delete;

    bool Answered() const { return m_answered; }

private:
    std::unique_ptr<QObject> m_poll;
    bool m_answered = false;
};

// The open popup menu, or null.
QWidget* OpenMenu();
// The active modal window, or null.
QWidget* OpenModal();

// Answers the next popup menu.
std::unique_ptr<WhenShown> WhenMenuOpens(std::function<void(QMenu&)> answer);

// The texts of the menu's actions, in order.
QStringList ActionTexts(const QMenu& menu);
// Clicks the menu's action with the text `text`, which closes the menu; false, with the menu
// closed, when it has none.
bool ChooseAction(QMenu& menu, const QString& text);

// The shape of the application's override cursor; nothing when none is set.
std::optional<Qt::CursorShape> OverrideCursorShape();
// Restores the application's override cursors until none is left; how many were stacked.
int ClearOverrideCursors();

} // namespace kalvren::test
