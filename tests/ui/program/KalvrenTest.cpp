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
#include "support/Screenshot.h"
#include "widgets/PasswordLineEdit.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

// The application object and the program's entry run in this process on a data folder of the
// test's own, with no server to reach.
namespace kalvren_test {

using namespace std::chrono_literals;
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
    static void SetUpTestSuite()
    {
        ScreenTest::SetUpTestSuite();
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x3d)));
    }
    void SetUp() override
    {
        m_previousHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", m_home.path().toUtf8());
        // Every run of this process reads the same configuration: no server, the log at its
        // most detailed.
        kalvren::syspaths::CreateKalvrenConfigPath();
        const nlohmann::json config = { { "common", { { "net-type", "testnet" }, { "log-level", 6 } } },
            { "testnet", { { "database-name", "kalvren-test.db" } } } };
        QFile file(DataFile("config.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(config.dump()));
    }
    void TearDown() override { qputenv("XDG_DATA_HOME", m_previousHome); }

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
    static int Run(std::function<void()> drive)
    {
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
        if (c.keyFile)
            ASSERT_TRUE(KeyFile::SaveNewKeyFile(kPassword, true));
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
    Informer::instance()->Deinit();
    emit Informer::instance()->newMessage(Notification(3, QString("posted while opening")));
    kalvren.OnWalletUnlocked();
    ASSERT_TRUE(kalvren.GetMainWindow());

    ASSERT_TRUE(SpinUntil([] { return !Informer::instance()->GetToasts().empty(); }, 5s));
    NotificationWidget* toast = Informer::instance()->GetToasts().front();
    EXPECT_EQ(toast->parentWidget(), kalvren.GetMainWindow());
    EXPECT_EQ(toast->findChild<QLabel*>("labelMessage")->text(), "posted while opening");
    const auto* log = kalvren.GetMainWindow()->findChild<kalvren::models::NotificationsTableModel*>();
    ASSERT_TRUE(log);
    ASSERT_EQ(log->rowCount(), 1) << "logged once";
    EXPECT_EQ(log->index(0, kalvren::models::NotificationsTableModel::MessageColumn).data().toString(),
        "posted while opening");
}

TEST_F(KalvrenTest, TheWalletsNotificationsReachTheChannelAtTheirLevel)
{
    using kalvren::core::api::NotificationType;
    kalvren::Kalvren kalvren(nullptr, Closed());
    kalvren.OnWalletUnlocked();
    ASSERT_TRUE(kalvren.GetWallet());
    kalvren::test::TurnEventLoop();
    std::vector<std::pair<int, QString>> posted;
    QObject receiver;
    QObject::connect(Informer::instance(), &Informer::newMessage, &receiver,
        [&posted](const Notification& notification) { posted.emplace_back(notification.type, notification.text); });

    const struct {
        NotificationType type;
        int shown; // 0: nothing is posted
    } cases[] = { { NotificationType::None, 0 }, { NotificationType::Debug, 2 }, { NotificationType::Success, 2 },
        { NotificationType::Warning, 3 }, { NotificationType::Error, 4 }, { NotificationType::Critical, 4 },
        { NotificationType::Fatal, 2 }, { static_cast<NotificationType>(7), 0 } };
    for (const auto& c : cases) {
        posted.clear();
        emit kalvren.GetWallet()->Notification(c.type, "text");
        kalvren::test::TurnEventLoop();
        if (c.shown == 0) {
            EXPECT_TRUE(posted.empty()) << static_cast<int>(c.type);
        } else {
            ASSERT_EQ(posted.size(), 1u) << static_cast<int>(c.type);
            EXPECT_EQ(posted.front().first, c.shown) << static_cast<int>(c.type);
        }
    }
}

// The screens' loads and a send run on Qt's pool and use the wallet and the windows: the
// shut-down waits for them before anything goes.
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
        QThreadPool::globalInstance()->start([wallet, &accountsSeen] {
            std::this_thread::sleep_for(300ms);
            accountsSeen = static_cast<int>(wallet->GetAccounts().size());
        });
    }
    EXPECT_EQ(accountsSeen, 3) << "the task ended before the wallet went";
    EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
    EXPECT_EQ(CountOf("MainWindow"), 0);
}

} // namespace kalvren_test
