/*
 * Posts notifications through the channel's newMessage signal and checks the toasts that appear in
 * the bound window: their place, text, colour, lifetime and removal. A toast is made in a later
 * pass of the event loop, so most tests go through Post, which spins the loop until the toast
 * exists. Toasts stack upwards from the bottom right corner in the order posted, and GetToasts and
 * GetToastOffset expose that stack. The last part rebinds the channel with Deinit and Init, to see
 * which notifications are kept for the next binding and which connections and widgets are dropped.
 * Colour and level screenshots build the widget directly, without the channel.
 */
#include "BoundWindowTest.h"
#include "informer/LockScreen.h"
#include "informer/MessageBoxDialog.h"
#include "informer/NotificationWidget.h"
#include "informer/Shadow.h"
#include "support/EventLoop.h"
#include "support/Screenshot.h"

#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>
#include <thread>

namespace toast_test {

using namespace std::chrono_literals;
using kalvren::core::api::NotificationType;
using kalvren::test::SpinUntil;

class ToastTest : public BoundWindowTest {
protected:
    // Posts and waits until the toast is on screen.
    NotificationWidget* Post(NotificationType type, const QString& text)
    {
        // The signal for a new toast is that the list has grown, so no older toast may leave the
        // list during the wait. The newest toast is at the back. If none appears in time the
        // expectation fails, and the result is an older toast or null.
        const std::size_t before = informer.GetToasts().size();
        emit informer.newMessage(Notification(type, text));
        EXPECT_TRUE(SpinUntil([&] { return informer.GetToasts().size() > before; }, 5s));
        return informer.GetToasts().empty() ? nullptr : informer.GetToasts().back();
    }
};

TEST_F(ToastTest, ToastIsMadeInALaterPassOfTheEventLoop)
{
    // Emitted directly rather than through Post, which would already have turned the event loop
    // before the list could be seen empty.
    emit informer.newMessage(Notification(NotificationType::Success, QString("later")));
    EXPECT_TRUE(informer.GetToasts().empty());
    EXPECT_TRUE(SpinUntil([&] { return informer.GetToasts().size() == 1; }, 5s));
}

TEST_F(ToastTest, ToastsStackUpFromTheBottomRightCornerAndCloseTheGap)
{
    NotificationWidget* first = Post(NotificationType::Success, "short");
    NotificationWidget* second
        = Post(NotificationType::Warning, "a much longer message that the toast has to wrap over several lines of text");
    NotificationWidget* third = Post(NotificationType::Error, "short");
    ASSERT_TRUE(first && second && third);

    const int height = window.height();
    // A toast is 192 wide, 17 from the right edge and 16 above what lies below it, so x is 791.
    // With heights of 40, 70 and 40, for example, the tops are at 644, 558 and 502, and the offset
    // is 150 + 3 * 16 = 198, the distance from the window's bottom to the highest toast.
    EXPECT_EQ(first->pos(), QPoint(1000 - 192 - 17, height - 16 - first->height()));
    EXPECT_EQ(first->width(), 192);
    EXPECT_GT(second->height(), first->height()) << "a long message grows the toast";
    EXPECT_EQ(second->width(), 192);
    EXPECT_EQ(second->y() + second->height() + 16, first->y());
    EXPECT_EQ(third->y() + third->height() + 16, second->y());
    EXPECT_EQ(informer.GetToastOffset(), first->height() + second->height() + third->height() + 3 * 16);

    QTest::mouseClick(second, Qt::RightButton);
    EXPECT_EQ(informer.GetToasts().size(), 3u) << "a right click does nothing";

    // Removing the middle toast shifts just the newer one. With the same example heights the third
    // goes from 502 to 588 and the offset drops to 80 + 2 * 16 = 112.
    QTest::mouseClick(second, Qt::LeftButton);
    EXPECT_EQ(informer.GetToasts(), (std::vector<NotificationWidget*>{first, third}));
    EXPECT_EQ(third->y() + third->height() + 16, first->y()) << "the newer toast moved down into the gap";
    EXPECT_EQ(third->x(), first->x());
    EXPECT_EQ(informer.GetToastOffset(), first->height() + third->height() + 2 * 16);

    // The closed toast's timer may still fire before it is deleted: that changes nothing.
    informer.OnNotificationClick(second);
    // Had the second removal been counted again, the offset would shrink twice and the remaining
    // toasts would be moved too low.
    EXPECT_EQ(informer.GetToasts().size(), 2u);
    EXPECT_EQ(third->y() + third->height() + 16, first->y());
}

TEST_F(ToastTest, ToastClosesItselfAfterThreeSeconds)
{
    // Started before the post, so the measured time includes the toast's whole life and can only
    // be longer than it. Five per cent off 3000 ms is 2850, which the limit of 2800 still admits.
    QElapsedTimer clock;
    clock.start();
    Post(NotificationType::Success, "soon gone");
    EXPECT_TRUE(SpinUntil([&] { return informer.GetToasts().empty(); }, 6s));
    EXPECT_GE(clock.elapsed(), 2800) << "a coarse timer may fire up to 5% early";
    EXPECT_EQ(informer.GetToastOffset(), 0);
}

// A toast closed in a pass of the event loop that goes on to ask a question (a timeout's warning,
// a dialog opened by the next click) must leave the screen at once: the question's own loop does
// not delete what that pass marked for deletion, and the toast would stand there, untouchable,
// until the question is answered. The newer toast stays and moves down into the gap.
TEST_F(ToastTest, ClosedToastLeavesTheScreenWhileAQuestionAskedInTheSamePassIsOpen)
{
    NotificationWidget* older = Post(NotificationType::Success, "Order maker want to swap with you, order accept approved, starting swap...");
    NotificationWidget* newer = Post(NotificationType::Warning, "Swap check ability timeout exceeded");
    ASSERT_TRUE(older && newer);
    // Becomes null when the toast is really deleted, which lets the test tell a hidden toast from
    // a deleted one.
    const QPointer<NotificationWidget> closed = older;
    // The defaults for the two flags are the failing values, so the expectations below also fail
    // if the inner handler never runs.
    struct Seen {
        bool closedShown = true;
        bool newerShown = false;
        int newerBottom = 0;
    } seen;
    // The order matters. The outer handler closes the toast, queues the inner one and then blocks
    // in Modal; the inner one runs in Modal's loop, while the closed toast still awaits deletion.
    // Only when Modal has returned and control is back in the outer loop can the deletion go
    // ahead.
    QTimer::singleShot(0, &window, [&] {
        QTest::mouseClick(older, Qt::LeftButton);
        QTimer::singleShot(0, &window, [&] {
            if (!SpinUntil([&] { return informer.GetDialog()->isVisible(); }, 5s))
                ADD_FAILURE() << "the question never showed";
            seen = {closed && closed->isVisible(), newer->isVisible(), newer->y() + newer->height()};
            QTest::mouseClick(informer.GetDialog()->findChild<QPushButton*>("btnRed"), Qt::LeftButton);
        });
        // The empty first text leaves btnRed as the button that ends the question.
        informer.Modal("WARNING", "Swap check ability timeout exceeded", "", "CLOSE");
    });
    // Waiting for the deletion also makes sure that the question is over and `seen` is filled
    // before it is read.
    ASSERT_TRUE(SpinUntil([&] { return closed.isNull(); }, 5s));
    EXPECT_FALSE(seen.closedShown) << "the closed toast stood over the question";
    EXPECT_TRUE(seen.newerShown);
    // The newer toast must already stand in the lowest place, its bottom edge at 700 - 16 = 684,
    // while the question is open.
    EXPECT_EQ(seen.newerBottom, window.height() - 16);
    EXPECT_EQ(informer.GetToasts(), std::vector<NotificationWidget*>{newer});
}

TEST_F(ToastTest, ToastsFollowTheCornerAndKeepAboveTheWindowsBottomControls)
{
    NotificationWidget* toast = Post(NotificationType::Success, "follows");
    ASSERT_TRUE(toast);
    window.resize(1200, 800);
    // The overlay's new size shows that the channel has handled the window's resize, so the shadow
    // and the toasts can be checked after it.
    ASSERT_TRUE(SpinUntil([&] { return informer.GetLockScreen()->size() == QSize(1200, 800); }, 5s));
    EXPECT_EQ(informer.GetShadow()->size(), QSize(1200, 800));
    // The right-hand place follows the new width: 1200 - 192 - 17 = 991.
    EXPECT_EQ(toast->pos(), QPoint(991, 800 - 16 - toast->height()));

    // The window property is added to the usual gap of 16, so the lowest toast's bottom edge is at
    // 800 - 45 - 16 = 739. It is checked after another post, and the toast that was already open
    // must have moved up as well.
    window.setProperty("toast-bottom-margin", 45);
    NotificationWidget* next = Post(NotificationType::Warning, "above the buttons");
    ASSERT_TRUE(next);
    EXPECT_EQ(toast->y() + toast->height(), 800 - 45 - 16);
    EXPECT_EQ(next->y() + next->height() + 16, toast->y());
}

TEST_F(ToastTest, ServerTextsAreShownAsPlainText)
{
    // The tags must appear as typed: neither bold text nor a link may be made from what a server
    // sends.
    const QString text = "<b>rejected</b> <a href=\"https://example.invalid\">details</a>";
    NotificationWidget* toast = Post(NotificationType::Error, text);
    ASSERT_TRUE(toast);
    auto* label = toast->findChild<QLabel*>("labelMessage");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // A word too wide for the toast goes on over more lines, none of it left out.
    EXPECT_EQ(label->text().remove('\n'), text);
}

// Order ids and identities are single words wider than the toast: they are broken over lines,
// every character shown, never cut off at both ends as a centred line too wide would be.
TEST_F(ToastTest, LongIdsAndIdentitiesAreShownWhole)
{
    const QString texts[] = {
        "Order maker want to swap with you, order accept approved, order id: ODeEnRcyzp4BaIelLBjfR4ST5ljVHtKz "
        "starting swap...",
        "Swap request from {6c1e2b7a-93f4-4d1e-8a55-0b7c2f9d3e11} refused",
        "ODeEnRcyzp4BaIelLBjfR4ST5ljVHtKz",
    };
    for (const QString& text : texts) {
        NotificationWidget* toast = Post(NotificationType::Success, text);
        ASSERT_TRUE(toast);
        auto* label = toast->findChild<QLabel*>("labelMessage");
        const QFontMetrics metrics(label->font());
        QString shown = label->text();
        // Each piece between spaces and line breaks must fit the label by its measured width,
        // since the label itself cannot break inside a word.
        for (const QString& line : shown.split('\n'))
            for (const QString& word : line.split(' '))
                EXPECT_LE(metrics.horizontalAdvance(word), label->width()) << word.toStdString();
        // remove changes the string in place, so `shown` is used up here, after the loop has read
        // its lines, and the expected text is copied first.
        EXPECT_EQ(shown.remove('\n'), QString(text).remove('\n'));
        EXPECT_TRUE(kalvren::test::CutOffParts(*toast).isEmpty()) << kalvren::test::CutOffParts(*toast).toStdString();
    }
}

// A server's host name too wide for the toast goes on to the next line after a dot or its
// port's colon, never inside one of its labels.
TEST_F(ToastTest, HostNamesBreakOnlyBetweenTheirLabelsScreenshot)
{
    const QString text = "Bitcoin server electrum.longer-server-name.example:50002: host not found";
    NotificationWidget* toast = Post(NotificationType::Warning, text);
    ASSERT_TRUE(toast);
    auto* label = toast->findChild<QLabel*>("labelMessage");
    const QString shown = label->text();
    // Without a break the loop below would check nothing and the test would pass emptily.
    ASSERT_TRUE(shown.contains('\n')) << "the host fits the toast: the test shows nothing";
    // The character before each break must be a dot or a colon, as in "name." followed by
    // "example:50002". Breaks at spaces would fail here, so wrapping between words must not be
    // written into the text. The loop ends when indexOf returns -1.
    for (int at = shown.indexOf('\n'); at > 0; at = shown.indexOf('\n', at + 1))
        EXPECT_TRUE(QStringLiteral(".:").contains(shown.at(at - 1))) << shown.toStdString();
    EXPECT_EQ(QString(shown).remove('\n'), text);
    kalvren::test::ExpectScreenshot(*toast, "host-name", 0.1);
}

// A claim's raised fee, as the wallet tells it: both amounts shown whole, the replacement's hash
// broken over lines rather than cut off.
TEST_F(ToastTest, ARaisedFeeIsToldWithBothAmountsWholeScreenshot)
{
    const QString text = "Taker BTC redeem waits for a block: its fee was raised from 0.0000143 BTC to 0.00032591 BTC, "
                         "and rises with each block it misses; tx hash: "
                         "4e0c9a7b1f3d5e2a6b8c0d1e2f3a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c";
    NotificationWidget* toast = Post(NotificationType::Warning, text);
    ASSERT_TRUE(toast);
    const QString shown = toast->findChild<QLabel*>("labelMessage")->text();
    EXPECT_EQ(QString(shown).remove('\n'), text);
    // A break counts as a space here, so one inside an amount would split its digits, as in
    // "0.0000 143 BTC", and the search would fail.
    for (const char* amount : { "0.0000143 BTC", "0.00032591 BTC" })
        EXPECT_TRUE(QString(shown).replace('\n', ' ').contains(amount)) << shown.toStdString();
    EXPECT_TRUE(kalvren::test::CutOffParts(*toast).isEmpty()) << kalvren::test::CutOffParts(*toast).toStdString();
    kalvren::test::ExpectScreenshot(*toast, "raised-fee", 0.05);
}

// Each type's colour; values the program never posts get the error colour.
TEST_F(ToastTest, BackgroundHasTheTypeColour)
{
    // None and Critical have no colour of their own and must fall back to that of Error, so a type
    // without a case still gets a background.
    const struct {
        NotificationType type;
        const char* style;
    } cases[] = {
        {NotificationType::Success, "background-color: #275233;"},
        {NotificationType::Warning, "background-color: #896a1f;"},
        {NotificationType::Error, "background-color: #68232b;"},
        {NotificationType::None, "background-color: #68232b;"},
        {NotificationType::Critical, "background-color: #68232b;"},
    };
    for (const auto& c : cases) {
        // Made directly as a child of the window, so it does not enter the channel's list or its
        // stack.
        NotificationWidget toast(Notification(c.type, QString("text")), &window);
        auto* background = toast.findChild<QWidget*>("background");
        ASSERT_TRUE(background);
        EXPECT_EQ(background->styleSheet(), c.style) << "type " << static_cast<int>(c.type);
    }
}

TEST_F(ToastTest, NotificationsPostedWhileUnboundAreShownAndLoggedOnceAtTheNextBinding)
{
    Post(NotificationType::Success, "before");
    informer.Deinit();
    EXPECT_TRUE(informer.GetToasts().empty()) << "Deinit deletes the open toasts at once";
    EXPECT_EQ(informer.GetToastOffset(), 0);
    emit informer.newMessage(Notification(NotificationType::Warning, QString("while unbound")));
    // From another thread too, as the wallet's tasks post.
    std::thread([this] {
        emit informer.newMessage(Notification(NotificationType::Error, QString("from a worker")));
    }).join();
    // Turning the loop gives a wrongly queued toast the chance to appear before the list is
    // checked.
    kalvren::test::TurnEventLoop();
    kalvren::test::TurnEventLoop();
    EXPECT_TRUE(informer.GetToasts().empty());

    // The notifications log of a window made after the binding still gets them, once.
    informer.Init(&window);
    // Connected after Init and still expected to get both texts, so the kept notifications must be
    // sent in a later pass of the event loop and not inside Init.
    QStringList logged;
    QObject receiver;
    QObject::connect(&informer, &Informer::newMessage, &receiver,
        [&logged](const Notification& notification) { logged << notification.text; });
    ASSERT_TRUE(SpinUntil([&] { return informer.GetToasts().size() == 2; }, 5s));
    EXPECT_EQ(informer.GetToasts()[0]->findChild<QLabel*>("labelMessage")->text(), "while unbound");
    EXPECT_EQ(informer.GetToasts()[1]->findChild<QLabel*>("labelMessage")->text(), "from a worker");
    EXPECT_EQ(logged, QStringList({ "while unbound", "from a worker" }));

    // Shown once: a later binding does not bring them back.
    informer.Init(&window);
    Post(NotificationType::Success, "after");
    EXPECT_EQ(informer.GetToasts().size(), 1u);
    EXPECT_EQ(logged.size(), 2);
}

TEST_F(ToastTest, OnlyTheLatestHundredUnboundNotificationsAreKept)
{
    informer.Deinit();
    // Of the numbers 0 to 149 the oldest fifty are dropped, so 50 comes first and 149 last. The
    // receiver counts signals, not toasts, and is connected after Init because binding can cut
    // earlier connections.
    for (int i = 0; i < 150; ++i)
        emit informer.newMessage(Notification(NotificationType::Success, QString::number(i)));
    QStringList posted;
    QObject receiver;
    informer.Init(&window);
    QObject::connect(&informer, &Informer::newMessage, &receiver,
        [&posted](const Notification& notification) { posted << notification.text; });
    ASSERT_TRUE(SpinUntil([&] { return posted.size() == 100; }, 5s));
    EXPECT_EQ(posted.front(), "50");
    EXPECT_EQ(posted.back(), "149");
}

TEST_F(ToastTest, ClosingFlagStopsToastsUntilTheNextBinding)
{
    // The channel stays bound, but the flag alone must keep a posted notification from becoming a
    // toast. Init clears the flag again.
    informer.OnAppClosing();
    emit informer.newMessage(Notification(NotificationType::Success, QString("closing")));
    kalvren::test::TurnEventLoop();
    kalvren::test::TurnEventLoop();
    EXPECT_TRUE(informer.GetToasts().empty());
    informer.Init(&window);
    Post(NotificationType::Success, "open again");
    EXPECT_EQ(informer.GetToasts().size(), 1u);
}

TEST_F(ToastTest, SecondInitDropsTheFirstBinding)
{
    QObject receiver;
    int received = 0;
    QObject::connect(&informer, &Informer::newMessage, &receiver, [&] { ++received; });
    NotificationWidget* toast = Post(NotificationType::Success, "first window");
    ASSERT_TRUE(toast);
    // Checked right after Init with no turn of the event loop between, so the old toast and
    // overlay must be deleted at once, not merely marked for deletion.
    const QPointer<NotificationWidget> oldToast = toast;
    const QPointer<LockScreen> oldLock = informer.GetLockScreen();

    QWidget second;
    second.resize(600, 400);
    second.show();
    informer.Init(&second);
    EXPECT_TRUE(oldToast.isNull());
    EXPECT_TRUE(oldLock.isNull());
    EXPECT_EQ(informer.GetLockScreen()->parentWidget(), &second);
    EXPECT_EQ(informer.GetDialog()->parentWidget(), &second);
    EXPECT_EQ(informer.GetShadow()->parentWidget(), &second);

    // Counts what the receiver had got before the second window's post. An unchanged number shows
    // that outside connections to newMessage are cut by Init too, so listeners must connect again
    // after each binding.
    const int before = received;
    NotificationWidget* next = Post(NotificationType::Success, "second window");
    ASSERT_TRUE(next);
    EXPECT_EQ(received, before) << "connections of the first binding are cut";
    EXPECT_EQ(next->parentWidget(), &second);
    // The place is worked out from the second window: x is 600 - 192 - 17 = 391, and the bottom
    // edge is at 400 - 16 = 384.
    EXPECT_EQ(next->pos(), QPoint(600 - 192 - 17, 400 - 16 - next->height()));
    // `second` is destroyed when the test body ends, before TearDown runs, so the channel is
    // unbound while its window still exists. TearDown then calls Deinit once more, which must do
    // no harm.
    informer.Deinit();
}

TEST_F(ToastTest, ScreenshotsOfEachLevel)
{
    const struct {
        NotificationType type;
        const char* name;
        const char* text;
    } cases[] = {
        {NotificationType::Success, "info", "Transaction sent: 3f9c…e2a1"},
        {NotificationType::Warning, "warning", "Not enough BTC to place this order:\nneed 0.25, have 0.1"},
        {NotificationType::Error, "error", "Connection to the order server lost, reconnecting in 5 s"},
        {NotificationType::Success, "long-id", "Order maker want to swap with you, order accept approved, order id: "
                       "ODeEnRcyzp4BaIelLBjfR4ST5ljVHtKz starting swap..."},
    };
    for (const auto& c : cases) {
        // Without a parent each toast is a window of its own, so the picture holds the toast
        // alone. Success is used twice, the second time for an id too wide for one line.
        NotificationWidget toast(Notification(c.type, QString(c.text)), nullptr);
        toast.show();
        kalvren::test::ExpectScreenshot(toast, c.name, 0.05);
    }
}

} // namespace toast_test
