#pragma once

#include "mainwindow/MainWindow.h"

#include "common/SysPaths.h"
#include "database/KalvrenDatabase.h"
#include "informer/Informer.h"
#include "keys/KeyFile.h"
#include "keys/KeyGenerator.h"
#include "keys/ServiceIdentity.h"
#include "orderservice/OrderServiceClient.h"
#include "orderservice/ProtocolFrame.h"
#include "orderservice/ProtocolMethods.h"
#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/ScreenAnswers.h"
#include "support/Screenshot.h"
#include "support/TemporaryDatabase.h"
#include "support/TestQuotesServer.h"
#include "swapprocessor/SwapProcessor.h"
#include "wallet/QuotesManager.h"
#include "wallet/Wallet.h"

#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kalvren::test {

inline const std::string kPeerIdentity = "{9d1f3c55-1111-4c2b-9a77-0c1d2e3f4a5b}";
inline const QString kOrdersLine = QStringLiteral("You have active orders, they will be cancelled!\n");
inline const QString kSwapsLine = QStringLiteral("You have active swaps, they will be freezed!\n");
inline const QString kQuestion = QStringLiteral("Do you want to close the application?");

// What the close question showed, and the button the test chose.
struct Asked {
    QString caption;
    QString message;
    QString green;
    QString red;
};

// The program's start as the application makes it: a wallet over a database of the test's own,
// with no server but the order-book service when the test gives one, then the main window,
// filled, bound to its channel and shown.
class MainWindowFixture : public ScreenTest {
public:
    static void SetUpTestSuite()
    {
        ScreenTest::SetUpTestSuite();
        ASSERT_TRUE(KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x5a)));
    }

protected:
    static constexpr int kStartWaitMs = 60000;

    void TearDown() override { Quit(); }

    // `orderServer`: the order-book service's address; none when empty.
    MainWindow& Start(const char* database, const QString& orderServer = QString())
    {
        Quit();
        nlohmann::json config = { { "common", { { "net-type", "testnet" } } },
            { "testnet", { { "database-name", database } } } };
        if (!orderServer.isEmpty())
            config["testnet"]["servers"]["order-server"]["address"] = orderServer.toStdString();
        m_configurator = std::make_unique<FixedConfigurator>(config::Config(config));
        m_wallet = std::make_unique<Wallet>(m_configurator.get());
        m_window = std::make_unique<MainWindow>(m_wallet.get(), &m_quotes, &m_informer);
        m_window->setWindowTitle("Travoske • Ridad");
        m_setupComplete = std::make_unique<QSignalSpy>(m_window.get(), &MainWindow::WidgetsSetupComplete);
        m_closing = std::make_unique<QSignalSpy>(m_window.get(), &MainWindow::ApplicationIsClosing);
        m_window->SetupInternalWidgets();
        m_informer.Init(m_window.get());
        m_window->installEventFilter(&m_informer);
        m_window->show();
        m_sizeAtShow = m_window->size();
        // Both come within a second on an idle machine; the wallet's database is made and its
        // swaps read on Qt's pool, and on a busy, disk-bound machine that takes its time.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get(), kStartWaitMs));
        EXPECT_TRUE(SpinUntil([this] { return Processor().IsLoaded(); }, std::chrono::milliseconds(kStartWaitMs)));
        return *m_window;
    }
    // The program ends: the window goes, then the wallet.
    void Quit()
    {
        TurnEventLoop();
        m_informer.Deinit();
        m_setupComplete.reset();
        m_closing.reset();
        m_window.reset();
        m_wallet.reset();
        m_configurator.reset();
    }

    swapprocessor::SwapProcessor& Processor() const { return *m_wallet->GetSwapProcessor(); }
    QPushButton* Button(const char* name) const { return m_window->findChild<QPushButton*>(name); }
    QWidget* Page() const { return m_window->findChild<QStackedWidget*>("pageStack")->currentWidget(); }

    // This installation's identity on the order service, as its stored swaps and own orders name it.
    static std::string Own() { return keys::PublicIdentity(KeyFile::LoadPrivateIdentity()).toString().toStdString(); }

    // A swap of ours with kPeerIdentity, half done, stored in the database `database` before the program starts.
    static void StoreUnfinishedSwap(const char* database, const std::string& id)
    {
        peertopeer::Swap swap;
        swap.id = id;
        swap.role = peertopeer::Swap::Role::Maker;
        swap.state = peertopeer::Swap::State::FundSucceed;
        swap.maker.id = Own();
        swap.maker.network_identity = { orderservice::network_identity::NetworkIdentityType::order_service, Own() };
        orderservice::order::Participant taker;
        taker.id = kPeerIdentity;
        taker.network_identity = { orderservice::network_identity::NetworkIdentityType::order_service, kPeerIdentity };
        swap.taker = taker;
        swap.communication.alpha_expiry = QDateTime::currentSecsSinceEpoch() + 21600;
        swap.communication.beta_expiry = QDateTime::currentSecsSinceEpoch() + 10800;

        TemporaryDatabase stored(database, syspaths::GetKalvrenDatabasePath());
        ASSERT_TRUE(stored.Create());
        ASSERT_TRUE(core::database::KalvrenDatabase().AddUpdateSwap(swap));
    }
    // The swap as stored now, read on a worker thread as the processor reads it.
    static std::optional<peertopeer::Swap> Stored(const std::string& id)
    {
        std::optional<peertopeer::Swap> stored;
        CallOnWorker([&] { return core::database::KalvrenDatabase().GetSwap(id, stored); });
        return stored;
    }

    // The order service shows these orders in the book.
    void Announce(const std::vector<orderservice::order::Order>& orders)
    {
        m_wallet->GetOrderServiceClient()->OnNewTextMessage(orderservice::WriteNotification(
            orderservice::method::kUpdate, nlohmann::json { { "new_orders", orders } }));
        TurnEventLoop();
    }

    // Closes the window the way the user does, answering a question with its green (keep open)
    // or red (close anyway) button; what it asked, when it asked.
    std::optional<Asked> CloseAnswering(bool keepOpen)
    {
        std::optional<Asked> asked;
        WhenShown answer(OpenModal, [&](QWidget& dialog) {
            asked = Asked { dialog.findChild<QLabel*>("labelCaption")->text(),
                dialog.findChild<QLabel*>("labelMessage")->text(), dialog.findChild<QPushButton*>("btnGreen")->text(),
                dialog.findChild<QPushButton*>("btnRed")->text() };
            QTest::mouseClick(dialog.findChild<QPushButton*>(keepOpen ? "btnGreen" : "btnRed"), Qt::LeftButton);
        });
        const bool wasRunning = Processor().IsStarted();
        EXPECT_FALSE(m_window->close()) << "the close waits for its check";
        if (wasRunning) {
            // Nothing waited for the worker: it is joined only once the event loop turns again.
            EXPECT_TRUE(Processor().IsStarted());
            EXPECT_TRUE(m_informer.IsLocked());
        }
        EXPECT_TRUE(SpinUntil([&] { return answer.Answered() || !m_window->isVisible(); }, std::chrono::seconds(10)));
        TurnEventLoop();
        EXPECT_FALSE(m_informer.IsLocked());
        return asked;
    }

    TestQuotesServer m_quotesServer;
    QuotesManager m_quotes { m_quotesServer.Services() };
    Informer m_informer;
    std::unique_ptr<FixedConfigurator> m_configurator;
    std::unique_ptr<Wallet> m_wallet;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<QSignalSpy> m_setupComplete;
    // The window's size as Start showed it.
    QSize m_sizeAtShow;
    std::unique_ptr<QSignalSpy> m_closing;
};

} // namespace kalvren::test
