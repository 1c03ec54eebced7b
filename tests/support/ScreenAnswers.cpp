#include "support/ScreenAnswers.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QTest>
#include <QTimer>

namespace kalvren::test {

WhenShown::WhenShown(std::function<QWidget*()> find, std::function<void(QWidget&)> answer)
    : m_poll(std::make_unique<QTimer>())
{
    auto* timer = static_cast<QTimer*>(m_poll.get());
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [this, timer, find = std::move(find), answer = std::move(answer)] {
        QWidget* shown = find();
        if (shown == nullptr || !shown->isVisible())
            return;
        timer->stop();
        m_answered = true;
        answer(*shown);
    });
    timer->start();
}

WhenShown::~WhenShown() = default;

QWidget* OpenMenu()
{
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

QWidget* OpenModal()
{
    return QApplication::activeModalWidget();
}

std::unique_ptr<WhenShown> WhenMenuOpens(std::function<void(QMenu&)> answer)
{
    return std::make_unique<WhenShown>(
        OpenMenu, [answer = std::move(answer)](QWidget& menu) { answer(static_cast<QMenu&>(menu)); });
}

QStringList ActionTexts(const QMenu& menu)
{
    QStringList texts;
    for (const QAction* action : menu.actions())
        texts.append(action->text());
    return texts;
}

bool ChooseAction(QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == text) {
            QTest::mouseClick(&menu, Qt::LeftButton, Qt::NoModifier, menu.actionGeometry(action).center());
            return true;
        }
    }
    menu.close();
    return false;
}

std::optional<Qt::CursorShape> OverrideCursorShape()
{
    const QCursor* cursor = QApplication::overrideCursor();
    if (cursor == nullptr)
        return std::nullopt;
    return cursor->shape();
}

int ClearOverrideCursors()
{
    int stacked = 0;
    while (QApplication::overrideCursor() != nullptr) {
        QApplication::restoreOverrideCursor();
        ++stacked;
    }
    return stacked;
}

} // namespace kalvren::test
