#include "program/Kalvren.h"
#include "program/RunKalvren.h"

#include "common/SysPaths.h"
#include "informer/Informer.h"
#include "informer/NotificationWidget.h"
#include "keys/KeyFile.h"
#include "keys/KeyGenerator.h"
#include "mainwindow/MainWindow.h"
#include "models/NotificationsTableModel.h"
#include "startup/InitUIWidget.h"
#include "support/EventLoop.h"
#include "support/ProgramStores.h"
#include "support/Screenshot.h"
#include "widgets/PasswordLineEdit.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <functional>
#include <thread>
#include <tuple>

// The application object and the program's entry run in this process on a data folder of the
// test's own, with no server to reach.
namespace kalvren_test {

using namespace std::chrono_literals;
using kalvren::core::api::NotificationType;
using kalvren::test::SpinUntil;

const QString kPassword = QStringLiteral("correct horse");

// The visible top-level window of that class, or null.
template <typename Window> Window* Shown()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<Window*>(widget); window && window->isVisible())
            return window;
    }
    return nullptr;
}

int CountOf(const char* className)
{
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        count += widget->inherits(className) ? 1 : 0;
    return count;
}

class KalvrenTest : public kalvren::test::ScreenTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x3d)));
        m_previousHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", m_home.path().toUtf8());
        WriteConfig("kalvren-test.db", 6);
    }
    void TearDown() override { qputenv("XDG_DATA_HOME", m_previousHome); }

    // The data folder's configuration: no server to reach.
    static void WriteConfig(const std::string& database, int logLevel)
    {
        kalvren::syspaths::CreateKalvrenConfigPath();
        const nlohmann::json config = { { "common", { { "net-type", "testnet" }, { "log-level", logLevel } } },
            { "testnet", { { "database-name", database } } } };
        QFile file(DataFile("config.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(config.dump()));
    }

    static QString DataFile(const QString& name) { return QDir(kalvren::syspaths::GetKalvrenConfigPath()).filePath(name); }
    static QString Read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    static kalvren::KalvrenSurroundings Closed()
    {
        kalvren::KalvrenSurroundings surroundings;
        surroundings.wallet.hardwareThreads = 2;
        surroundings.quotes.primary = QUrl("https://127.0.0.1:9");
        surroundings.quotes.alternate = QUrl("https://127.0.0.1:9");
        return surroundings;
    }
    // Runs the program's entry with `drive` queued as the event loop's first step; its result.
    // The run owns the process's stores: the test program's own are gone meanwhile.
    static int Run(std::function<void()> drive)
    {
        const kalvren::test::WithoutProgramStores ownStores;
        QTimer::singleShot(0, std::move(drive));
        return kalvren::RunKalvren(*qApp, Closed());
    }

    QTemporaryDir m_home;
    QByteArray m_previousHome;
};

TEST_F(KalvrenTest, TheFirstWindowIsTheWizardOnThePageTheKeyFileCallsFor)
{
    const struct {
        bool keyFile;
        const char* page;
        const char* screenshot;
    } cases[] = { { false, "pageStart", "program-first-start" }, { true, "pageAskPassword", "program-with-key-file" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        if (c.keyFile) {
            ASSERT_TRUE(KeyFile::SaveNewKeyFile(kPassword, true));
        }
        QString title;
        QString page;
        const int result = Run([&] {
            InitUIWidget* wizard = Shown<InitUIWidget>();
            ASSERT_TRUE(wizard);
            title = wizard->windowTitle();
            page = wizard->findChild<QStackedWidget*>("stackedWidget")->currentWidget()->objectName();
            kalvren::test::ExpectScreenshot(*wizard, c.screenshot, 0.01);
            EXPECT_EQ(QApplication::organizationName(), "Travoske");
            EXPECT_EQ(QApplication::applicationName(), "Ridad");
            wizard->close();
        });
        EXPECT_EQ(result, 0) << "closing the wizard ends the program";
        EXPECT_EQ(title, "Travoske • Ridad - Init");
        EXPECT_EQ(page, c.page);
        EXPECT_EQ(CountOf("MainWindow"), 0);
        EXPECT_EQ(CountOf("InitUIWidget"), 0) << "the wizard went with the application object";
        EXPECT_FALSE(QFile::exists(DataFile("kalvren-test.db"))) << "no wallet was opened";
        EXPECT_TRUE(QFile::exists(DataFile("blockchain-settings.json"))) << "missing files are written";
        EXPECT_TRUE(Read(DataFile("config.json")).contains("kalvren-test.db")) << "an existing file is kept";
        // The system's facts, at the verbose level this configuration asks for.
        const QString log = Read(DataFile("logs/swaps.log"));
        EXPECT_TRUE(log.contains("[system] kernel type:              " + QSysInfo::kernelType())) << log.toStdString();
        EXPECT_TRUE(log.contains("[system] pretty product name:     " + QSysInfo::prettyProductName()));
        EXPECT_TRUE(log.contains("Support SSL:  ")) << log.toStdString();
    }
}

// Sizes a window is made smaller than the least its content needs. A resize asked of the widget
// stops at its minimum; a window system that ignores the minimum it is told (a tiling window
// manager, a script resizing the window) sets any size, and the content then scrolls: nothing is
// cut off where the user cannot reach it.
//
// A toast keeps its width, so in a window narrower than a toast it reaches past the edge; that
// is left out here.
void ExpectNoSizeCutsTheContent(QWidget& window, const QString& screenshot)
{
    const auto cutOff = [&] {
        QStringList lines = kalvren::test::CutOffParts(window).split('\n', Qt::SkipEmptyParts);
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                        [](const QString& line) { return line.startsWith("NotificationWidget "); }),
            lines.end());
        return lines.join('\n').toStdString();
    };
    const QSize least = window.minimumSize();
    for (const QSize small : { QSize(500, 350), QSize(200, 150) }) {
        SCOPED_TRACE(window.metaObject()->className() + std::string(" ") + std::to_string(small.width()) + "x"
            + std::to_string(small.height()));
        window.resize(small);
        kalvren::test::TurnEventLoop();
        EXPECT_EQ(window.size(), least.expandedTo(small));

        window.windowHandle()->resize(small);
        ASSERT_TRUE(SpinUntil([&] { return window.size() == small; }, 5s)) << window.width() << "x" << window.height();
        kalvren::test::TurnEventLoop();
        EXPECT_EQ(cutOff(), "");
        auto* area = window.findChild<QScrollArea*>("windowScrollArea");
        ASSERT_TRUE(area) << "the content can scroll";
        // The content keeps the size it needs, and the scroll bars reach all of it.
        const QWidget& content = *area->widget();
        EXPECT_EQ(content.size(), content.minimumSizeHint().expandedTo(content.minimumSize()).expandedTo(area->viewport()->size()));
        for (const auto& [bar, needed, shown] : { std::tuple(area->horizontalScrollBar(), content.width(), area->viewport()->width()),
                 std::tuple(area->verticalScrollBar(), content.height(), area->viewport()->height()) }) {
            EXPECT_EQ(bar->isVisible(), needed > shown);
            EXPECT_EQ(bar->maximum(), needed - shown);
        }
        if (small.width() == 500)
            kalvren::test::ExpectScreenshot(window, screenshot, 0.01);
        window.windowHandle()->resize(least);
        ASSERT_TRUE(SpinUntil([&] { return window.size() == least; }, 5s));
        kalvren::test::TurnEventLoop();
        EXPECT_FALSE(area->horizontalScrollBar()->isVisible() || area->verticalScrollBar()->isVisible())
            << "at its minimum everything shows";
        EXPECT_EQ(cutOff(), "");
    }
}

TEST_F(KalvrenTest, NeitherWindowIsCutOffAtAnySizeScreenshot)
{
    ASSERT_TRUE(KeyFile::SaveNewKeyFile(kPassword, true));
    kalvren::Kalvren kalvren(nullptr, Closed());
    InitUIWidget* wizard = Shown<InitUIWidget>();
    ASSERT_TRUE(wizard);
    EXPECT_GE(wizard->minimumWidth(), wizard->findChild<QStackedWidget*>("stackedWidget")->minimumWidth());
    ExpectNoSizeCutsTheContent(*wizard, "wizard-made-small");

    auto* password = wizard->findChild<kalvren::widgets::PasswordLineEdit*>("editPasswordFromAsk");
    ASSERT_TRUE(password);
    QTest::keyClicks(password->GetLineEditMutable(), kPassword);
    QTest::mouseClick(wizard->findChild<QPushButton*>("btnOpenWalletFromAsk"), Qt::LeftButton);
    ASSERT_TRUE(SpinUntil([&] { return kalvren.GetMainWindow() != nullptr; }, 10s));
    MainWindow* window = kalvren.GetMainWindow();
    EXPECT_GE(window->minimumWidth(), 1000);
    EXPECT_GE(window->minimumHeight(), 500);
    ExpectNoSizeCutsTheContent(*window, "main-window-made-small");
}

// Each run owns the process's stores: the second reads its own configuration, opens its own
// database and holds none of the first's secrets.
TEST_F(KalvrenTest, TwoRunsOneAfterTheOtherEachOpenAndCloseAWalletWithNothingCarriedOver)
{
    const struct {
        const char* database;
        int logLevel;
        bool systemRecords;
    } runs[] = { { "first-run.db", 6, true }, { "second-run.db", 3, false } };
    QStringList words;
    for (const auto& run : runs) {
        SCOPED_TRACE(run.database);
        QTemporaryDir home;
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        WriteConfig(run.database, run.logLevel);
        const int result = Run([&] {
            InitUIWidget* wizard = Shown<InitUIWidget>();
            ASSERT_TRUE(wizard);
            const auto field = [wizard](const char* name) {
                return wizard->findChild<kalvren::widgets::PasswordLineEdit*>(name)->GetLineEditMutable();
            };
            const auto click = [wizard](const char* name) {
                QTest::mouseClick(wizard->findChild<QPushButton*>(name), Qt::LeftButton);
            };
            click("btnNewWalletFromStart");
            QTest::keyClicks(field("editPassword"), kPassword);
            QTest::keyClicks(field("editPasswordRepeat"), kPassword);
            click("btnSetPassword");
            words << wizard->findChild<QLabel*>("labelSeed")->text();
            click("btnOpenWalletFromSeed");
            ASSERT_TRUE(SpinUntil([] { return Shown<MainWindow>() != nullptr; }, 10s));
            EXPECT_EQ(QString::fromStdString(kalvren::KeyGenerator::Instance().GetPrivateData().mnemonic), words.back());
            Shown<MainWindow>()->close();
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(CountOf("MainWindow"), 0);
        EXPECT_TRUE(QFile::exists(DataFile(run.database)));
        EXPECT_EQ(QDir(kalvren::syspaths::GetKalvrenDatabasePath()).entryList({ "*.db" }), QStringList(run.database));
        EXPECT_EQ(Read(DataFile("logs/swaps.log")).contains("[system] kernel type:"), run.systemRecords);
    }
    ASSERT_EQ(words.size(), 2);
    EXPECT_NE(words[0], words[1]);
}

// Two runs on one desktop, as the local playground opens them, are told apart by their titles.
TEST_F(KalvrenTest, ARunsNameFollowsTheProgramsInEveryWindowTitle)
{
    ASSERT_TRUE(KeyFile::SaveNewKeyFile(kPassword, true));
    kalvren::KalvrenSurroundings named = Closed();
    named.runName = "Wallet 2";
    kalvren::Kalvren kalvren(nullptr, named);
    InitUIWidget* wizard = Shown<InitUIWidget>();
    ASSERT_TRUE(wizard);
    EXPECT_EQ(wizard->windowTitle(), "Travoske • Ridad - Init • Wallet 2");
    QTest::keyClicks(wizard->findChild<kalvren::widgets::PasswordLineEdit*>("editPasswordFromAsk")->GetLineEditMutable(),
        kPassword);
    QTest::mouseClick(wizard->findChild<QPushButton*>("btnOpenWalletFromAsk"), Qt::LeftButton);
    ASSERT_TRUE(SpinUntil([&] { return kalvren.GetMainWindow() != nullptr; }, 10s));
    EXPECT_EQ(kalvren.GetMainWindow()->windowTitle(), "Travoske • Ridad • Wallet 2");
}

TEST_F(KalvrenTest, TheWizardsUnlockOpensOneWalletAndTheMainWindowAndASecondUnlockIsIgnored)
{
    ASSERT_TRUE(KeyFile::SaveNewKeyFile(kPassword, true));
    kalvren::Kalvren kalvren(nullptr, Closed());
    InitUIWidget* wizard = Shown<InitUIWidget>();
    ASSERT_TRUE(wizard);
    auto* password = wizard->findChild<kalvren::widgets::PasswordLineEdit*>("editPasswordFromAsk");
    ASSERT_TRUE(password);
    QTest::keyClicks(password->GetLineEditMutable(), kPassword);
    QTest::mouseClick(wizard->findChild<QPushButton*>("btnOpenWalletFromAsk"), Qt::LeftButton);
    EXPECT_FALSE(kalvren.GetWallet()) << "the unlock reaches the application object in a later pass";
    ASSERT_TRUE(SpinUntil([&] { return kalvren.GetMainWindow() != nullptr; }, 10s));

    MainWindow* window = kalvren.GetMainWindow();
    kalvren::Wallet* wallet = kalvren.GetWallet();
    ASSERT_TRUE(wallet);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Travoske • Ridad");
    EXPECT_FALSE(window->windowIcon().isNull());
    EXPECT_TRUE(QFile::exists(DataFile("kalvren-test.db"))) << "the wallet opened the database";
    EXPECT_TRUE(SpinUntil([&] { return CountOf("InitUIWidget") == 0; }, 5s)) << "the wizard is deleted";
    EXPECT_TRUE(wallet->GetSwapProcessor()->IsStarted()) << "the wallet's services run";

    kalvren.OnWalletUnlocked();
    kalvren::test::TurnEventLoop();
    EXPECT_EQ(kalvren.GetWallet(), wallet);
    EXPECT_EQ(kalvren.GetMainWindow(), window);
    EXPECT_EQ(CountOf("MainWindow"), 1);
    kalvren::test::ExpectScreenshot(*window, "program-main-window", 0.05);
}

TEST_F(KalvrenTest, NoticesPostedWhileNoWindowIsBoundShowOnTheMainWindowAndInItsLog)
{
    kalvren::Kalvren kalvren(nullptr, Closed());
    // As between the wizard's unlock and the main window's binding.
    Informer* channel = kalvren.GetInformer();
    channel->Deinit();
    emit channel->newMessage(Notification(NotificationType::Warning, QString("posted while opening")));
    kalvren.OnWalletUnlocked();
    ASSERT_TRUE(kalvren.GetMainWindow());

    ASSERT_TRUE(SpinUntil([&] { return !channel->GetToasts().empty(); }, 5s));
    NotificationWidget* toast = channel->GetToasts().front();
    EXPECT_EQ(toast->parentWidget(), kalvren.GetMainWindow());
    EXPECT_EQ(toast->findChild<QLabel*>("labelMessage")->text(), "posted while opening");
    const auto* log = kalvren.GetMainWindow()->findChild<kalvren::models::NotificationsTableModel*>();
    ASSERT_TRUE(log);
    // Beside it the log may hold the notice that the closed quotes service cannot be reached.
    int logged = 0;
    for (int row = 0; row < log->rowCount(); ++row) {
        logged += log->index(row, kalvren::models::NotificationsTableModel::MessageColumn).data().toString()
                == "posted while opening"
            ? 1
            : 0;
    }
    EXPECT_EQ(logged, 1) << "logged once";
}

TEST_F(KalvrenTest, TheWalletsNotificationsReachTheChannelAtTheirLevel)
{
    kalvren::Kalvren kalvren(nullptr, Closed());
    kalvren.OnWalletUnlocked();
    ASSERT_TRUE(kalvren.GetWallet());
    kalvren::test::TurnEventLoop();
    std::vector<std::pair<NotificationType, QString>> posted;
    QObject receiver;
    // Only the test's own: the closed quotes service may be told of meanwhile.
    QObject::connect(kalvren.GetInformer(), &Informer::newMessage, &receiver, [&posted](const Notification& notification) {
        if (notification.text == "text")
            posted.emplace_back(notification.type, notification.text);
    });

    const struct {
        NotificationType type;
        NotificationType shown; // None: nothing is posted
    } cases[] = { { NotificationType::None, NotificationType::None },
        { NotificationType::Debug, NotificationType::Success }, { NotificationType::Success, NotificationType::Success },
        { NotificationType::Warning, NotificationType::Warning }, { NotificationType::Error, NotificationType::Error },
        { NotificationType::Critical, NotificationType::Error }, { NotificationType::Fatal, NotificationType::Success },
        { static_cast<NotificationType>(7), NotificationType::None } };
    for (const auto& c : cases) {
        posted.clear();
        emit kalvren.GetWallet()->Notification(c.type, "text");
        kalvren::test::TurnEventLoop();
        if (c.shown == NotificationType::None) {
            EXPECT_TRUE(posted.empty()) << static_cast<int>(c.type);
        } else {
            ASSERT_EQ(posted.size(), 1u) << static_cast<int>(c.type);
            EXPECT_EQ(posted.front().first, c.shown) << static_cast<int>(c.type);
        }
    }
}

// The screens' loads and a send run on the wallet's background and use the wallet and the
// windows: the shut-down waits for them before anything goes.
TEST_F(KalvrenTest, ShutDownWaitsForThePoolsTasksBeforeDeletingTheWindowAndTheWallet)
{
    std::atomic<int> accountsSeen { -1 };
    {
        kalvren::Kalvren kalvren(nullptr, Closed());
        kalvren.OnWalletUnlocked();
        kalvren::Wallet* wallet = kalvren.GetWallet();
        ASSERT_TRUE(wallet);
        wallet->OnUpdateAccountBalances();
        wallet->OnUpdateAccountsHistory();
        wallet->GetBackground().Run([wallet, &accountsSeen] {
            std::this_thread::sleep_for(300ms);
            accountsSeen = static_cast<int>(wallet->GetAccounts().size());
        });
    }
    EXPECT_EQ(accountsSeen, 3) << "the task ended before the wallet went";
    EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
    EXPECT_EQ(CountOf("MainWindow"), 0);
}

} // namespace kalvren_test
