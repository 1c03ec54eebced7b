/*
 * Runs the wallet's user interface from its first window to its last inside one event loop. The
 * wizard's unlock signal leads to a deferred step that builds the wallet, then the main window
 * over it, and moves the informer from the one window to the other. Wallet, window and quotes are
 * locals that the callbacks hold by reference, so those callbacks must run while the event loop
 * does.
 */
#include "screenparty/WalletApplication.h"

#include "config/KalvrenConfigurator.h"
#include "informer/Informer.h"
#include "mainwindow/MainWindow.h"
#include "startup/InitUIWidget.h"
#include "wallet/QuotesManager.h"
#include "wallet/TradingDesk.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace kalvren::test::screenparty {

int RunWalletApplication(QApplication& app, const ApplicationSetup& setup)
{
    config::KalvrenConfigurator::CacheAll();
    config::KalvrenConfigurator configurator;
    Informer* informer = Informer::instance();
    QuotesManager quotes(setup.quotes);
    std::unique_ptr<Wallet> wallet;
    std::unique_ptr<MainWindow> window;

    // It deletes itself once closed; what is left of it at the end goes with the run.
    QPointer<InitUIWidget> wizard = new InitUIWidget(&configurator, informer);
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    wizard->setWindowTitle(QStringLiteral("Travoske • Ridad"));
    informer->Init(wizard);
    wizard->installEventFilter(informer);
    // The main window follows once the wizard's handler has returned.
    QObject::connect(wizard, &InitUIWidget::WalletUnlocked, wizard, [&] {
        // The application is the timer's context, so this step still runs if the wizard is
        // destroyed before it.
        QTimer::singleShot(0, &app, [&] {
            informer->Deinit();
            wallet = std::make_unique<Wallet>(&configurator, nullptr, setup.surroundings);
            wallet::TradingDesk* desk = wallet->GetTradingDesk();
            QObject::connect(desk, &wallet::TradingDesk::OrderAccepted, desk,
                [desk, informer](const orderservice::order::Order& order) {
                    const std::string taker = order.taker ? order.taker->id : std::string("unknown");
                    emit informer->newMessage(Notification(2, "Order " + order.id + " accepted by " + taker));
                    desk->ApproveAccept(order.id);
                },
                // After the book has taken the accept in.
                Qt::QueuedConnection);
            QObject::connect(wallet.get(), &Wallet::Notification, informer,
                [informer](core::api::NotificationType type, const QString& text) {
                    emit informer->newMessage(Notification(static_cast<int>(type), text));
                });
            window = std::make_unique<MainWindow>(wallet.get(), &quotes, informer);
            window->setWindowTitle(QStringLiteral("Travoske • Ridad"));
            window->SetupInternalWidgets();
            informer->Init(window.get());
            window->installEventFilter(informer);
            // Shown before the wizard closes: by default Qt quits once the last visible window is
            // closed, so the other order could end the run here.
            window->show();
            if (wizard)
                wizard->close();
            wallet->OnGuiSetupComplete();
            if (setup.walletOpened)
                setup.walletOpened(*wallet);
        });
    });
    wizard->show();
    const int result = app.exec();
    informer->Deinit();
    // Null when the wizard has already deleted itself, which makes this a no-op; otherwise the
    // wizard is freed here.
    delete wizard;
    // The window was given a raw pointer to the wallet, so it goes first.
    window.reset();
    wallet.reset();
    return result;
}

} // namespace kalvren::test::screenparty
