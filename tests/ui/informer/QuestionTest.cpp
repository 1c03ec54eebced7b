/*
 * Asks questions through Informer::Modal and checks the answer, the texts and what covers the
 * window meanwhile. Modal blocks until the question is answered, so a test first hands its clicks
 * to WhenAsked, which queues them on the event loop, and then calls Ask, whose loop runs them.
 * What such a handler sees goes into locals of the test, mostly std::optional, so that a handler
 * that did not run fails the expectation instead of passing by a default. The last tests queue no
 * answer: they use an unbound channel, the lock overlay and its loader, and screenshots.
 */
#include "BoundWindowTest.h"
#include "informer/LockScreen.h"
#include "informer/MessageBoxDialog.h"
#include "informer/Shadow.h"
#include "support/EventLoop.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <optional>

namespace question_test {

using namespace std::chrono_literals;
using kalvren::test::SpinUntil;

class QuestionTest : public BoundWindowTest {
protected:
    MessageBoxDialog* Dialog() const { return informer.GetDialog(); }
    // Looks the button up by object name: btnGreen answers true, btnRed false. An unknown name
    // gives null.
    QPushButton* Button(const char* name) const { return Dialog()->findChild<QPushButton*>(name); }

    // Runs `answer` once the dialog is on screen, from inside Modal's own loop.
    void WhenAsked(std::function<void()> answer)
    {
        // The timer has to be queued before Modal is called, since Modal does not return until the
        // question is answered. The lambda holds its own copy of `answer`, but whatever `answer`
        // captured by reference must outlive the Ask call that follows.
        QTimer::singleShot(0, &window, [this, answer] {
            if (SpinUntil([this] { return Dialog()->isVisible(); }, 5s))
                answer();
            else
                ADD_FAILURE() << "the question never showed";
        });
    }

    bool Ask(const QString& okText = "OK", const QString& cancelText = "CANCEL")
    {
        return informer.Modal("WARNING", "Do you want to close the application?", okText, cancelText);
    }
};

TEST_F(QuestionTest, ButtonsGiveTheAnswer)
{
    WhenAsked([this] { QTest::mouseClick(Button("btnGreen"), Qt::LeftButton); });
    EXPECT_TRUE(Ask());
    WhenAsked([this] { QTest::mouseClick(Button("btnRed"), Qt::LeftButton); });
    EXPECT_FALSE(Ask());
}

// The question's window is titled by its caption and the window it is asked over, which names
// the wallet where several run.
TEST_F(QuestionTest, TheDialogIsTitledByItsCaptionAndTheWindow)
{
    window.setWindowTitle("Travoske • Ridad • Wallet 1");
    QString title;
    WhenAsked([&] {
        title = Dialog()->windowTitle();
        QTest::mouseClick(Button("btnRed"), Qt::LeftButton);
    });
    Ask();
    EXPECT_EQ(title, "WARNING - Travoske • Ridad • Wallet 1");
}

TEST_F(QuestionTest, OnlyAButtonClosesTheDialog)
{
    std::optional<bool> openAfterEscape;
    std::optional<bool> openAfterClose;
    WhenAsked([&] {
        // Escape and close() would each dismiss an ordinary QDialog. Both must leave this one
        // visible; the red click then ends Modal so that Ask can return.
        QTest::keyClick(Dialog(), Qt::Key_Escape);
        openAfterEscape = Dialog()->isVisible();
        Dialog()->close();
        openAfterClose = Dialog()->isVisible();
        QTest::mouseClick(Button("btnRed"), Qt::LeftButton);
    });
    EXPECT_FALSE(Ask());
    EXPECT_EQ(openAfterEscape, true);
    EXPECT_EQ(openAfterClose, true);
}

// The dialog is reused for every question: a close request to a later question must neither
// close it nor bring back the earlier answer.
TEST_F(QuestionTest, ReusedDialogNeverReturnsThePreviousAnswer)
{
    // The first round leaves true as the last answer, so a stale value would show up as a true
    // from the second round.
    WhenAsked([this] { QTest::mouseClick(Button("btnGreen"), Qt::LeftButton); });
    ASSERT_TRUE(Ask("CLOSE ANYWAY", "LEAVE IT OPEN"));

    std::optional<bool> openAfterClose;
    WhenAsked([&] {
        Dialog()->close();
        openAfterClose = Dialog()->isVisible();
        QTest::mouseClick(Button("btnRed"), Qt::LeftButton);
    });
    EXPECT_FALSE(Ask("CLOSE ANYWAY", "LEAVE IT OPEN"));
    EXPECT_EQ(openAfterClose, true);
    // The dialog's own state must hold the new answer too, not just Modal's return value.
    EXPECT_FALSE(Dialog()->isOk());
}

TEST_F(QuestionTest, SecondConcurrentQuestionIsRefused)
{
    std::optional<bool> nested;
    std::optional<QString> captionDuringNested;
    WhenAsked([&] {
        // Called from inside the first Modal's loop. It must return false without waiting, because
        // no handler is queued that would answer it.
        nested = informer.Modal("ERROR", "a second question", "YES", "NO");
        captionDuringNested = Dialog()->findChild<QLabel*>("labelCaption")->text();
        QTest::mouseClick(Button("btnGreen"), Qt::LeftButton);
    });
    EXPECT_TRUE(Ask());
    EXPECT_EQ(nested, false);
    EXPECT_EQ(captionDuringNested, QString("WARNING")) << "the open question keeps its texts";

    WhenAsked([this] { QTest::mouseClick(Button("btnGreen"), Qt::LeftButton); });
    EXPECT_TRUE(Ask()) << "the next question after the first is asked again";
}

TEST_F(QuestionTest, EmptyTextHidesItsButton)
{
    // An empty text hides its button, and the other one must still answer. With "" and "CLOSE"
    // only btnRed shows and its click gives false; with "OK" and "" only btnGreen shows and its
    // click gives true.
    const struct {
        const char* okText;
        const char* cancelText;
        const char* shownButton;
        bool greenShown;
        bool answer;
    } cases[] = {
        {"", "CLOSE", "btnRed", false, false},
        {"OK", "", "btnGreen", true, true},
    };
    for (const auto& c : cases) {
        std::optional<bool> greenShown;
        std::optional<bool> redShown;
        WhenAsked([&] {
            greenShown = Button("btnGreen")->isVisible();
            redShown = Button("btnRed")->isVisible();
            QTest::mouseClick(Button(c.shownButton), Qt::LeftButton);
        });
        EXPECT_EQ(Ask(c.okText, c.cancelText), c.answer);
        EXPECT_EQ(greenShown, c.greenShown) << c.okText;
        EXPECT_EQ(redShown, !c.greenShown) << c.cancelText;
    }
}

TEST_F(QuestionTest, BackdropShowsOnlyWithoutTheOverlay)
{
    std::optional<bool> shadowShown;
    WhenAsked([&] {
        shadowShown = informer.GetShadow()->isVisible();
        QTest::mouseClick(Button("btnGreen"), Qt::LeftButton);
    });
    Ask();
    EXPECT_EQ(shadowShown, true);
    EXPECT_FALSE(informer.GetShadow()->isVisible());

    // From here the overlay covers the window, so the backdrop must stay hidden during the second
    // question: shadowShown has to change from true to false.
    informer.Lock("Sending ...");
    std::optional<bool> loaderTurned;
    WhenAsked([&] {
        shadowShown = informer.GetShadow()->isVisible();
        // The frame is sampled inside the question's loop, so a later change proves that the
        // loader's ticks are still delivered while Modal blocks.
        const int frame = informer.GetLockScreen()->GetFrameIndex();
        loaderTurned = SpinUntil([&] { return informer.GetLockScreen()->GetFrameIndex() != frame; }, 5s);
        QTest::mouseClick(Button("btnGreen"), Qt::LeftButton);
    });
    Ask();
    EXPECT_EQ(shadowShown, false);
    EXPECT_EQ(loaderTurned, true) << "the loader turns while the question is open";
    // Answering the question must not end the lock that was there before it.
    EXPECT_TRUE(informer.IsLocked());
}

TEST_F(QuestionTest, UnboundChannelAsksNothing)
{
    // Init is not called on this channel. Modal must return at once, as nothing is queued to
    // answer it, and Lock must leave it unlocked. Unlock and UpdateLockText only have to return
    // normally.
    Informer unbound;
    EXPECT_FALSE(unbound.Modal("WARNING", "text", "OK", "CANCEL"));
    unbound.Lock("busy");
    EXPECT_FALSE(unbound.IsLocked());
    unbound.Unlock();
    unbound.UpdateLockText("busy");
}

TEST_F(QuestionTest, LockShowsTheOverlayOverTheWindow)
{
    LockScreen* overlay = informer.GetLockScreen();
    EXPECT_FALSE(informer.IsLocked());
    EXPECT_EQ(overlay->GetFrameIndex(), 30) << "the form shows the last frame";

    informer.Lock("Check swap ability ...");
    EXPECT_TRUE(informer.IsLocked());
    EXPECT_TRUE(overlay->IsTurning());
    EXPECT_EQ(overlay->GetStatus(), "Check swap ability ...");
    EXPECT_EQ(overlay->size(), window.size());

    informer.UpdateLockText("Broadcasting transaction...");
    EXPECT_EQ(overlay->GetStatus(), "Broadcasting transaction...");
    EXPECT_TRUE(informer.IsLocked());

    informer.Unlock();
    EXPECT_FALSE(informer.IsLocked());
    EXPECT_FALSE(overlay->IsTurning());
}

TEST_F(QuestionTest, LoaderTurnsThroughFramesTwoToThirtyOne)
{
    // This overlay is stepped by hand. No event loop runs in the test, so just the updateTime
    // calls move the frame.
    LockScreen overlay(&window);
    overlay.start();
    EXPECT_EQ(overlay.GetFrameIndex(), 1) << "loader-2 first";
    std::vector<int> frames;
    for (int step = 0; step < 31; ++step) {
        overlay.updateTime();
        frames.push_back(overlay.GetFrameIndex());
    }
    // start gives index 1 and each step adds one, so frames[k] is k + 2 up to frames[28] = 30. The
    // next step wraps to 1, leaving out index 0.
    EXPECT_EQ(frames[28], 30) << "loader-31";
    EXPECT_EQ(frames[29], 1) << "then loader-2 again, never loader-1";
    EXPECT_EQ(frames[30], 2);
    overlay.stop();
    // A tick that arrives after stop must not set the loader turning again.
    overlay.updateTime();
    EXPECT_FALSE(overlay.IsTurning());
    overlay.start();
    EXPECT_EQ(overlay.GetFrameIndex(), 1) << "a new start begins again";
}

TEST_F(QuestionTest, Screenshots)
{
    window.resize(400, 300);
    informer.Lock("Check swap ability ...");
    kalvren::test::ExpectScreenshot(window, "overlay", 0.02);
    informer.Unlock();

    // Built directly and shown without Modal, so nothing has to answer it before the screenshot is
    // taken.
    MessageBoxDialog dialog("WARNING",
                            "You have active swaps, they will be freezed!\nDo you want to close the application?",
                            "CLOSE ANYWAY", "LEAVE IT OPEN", nullptr);
    dialog.show();
    kalvren::test::ExpectScreenshot(dialog, "question", 0.03);
}

} // namespace question_test
