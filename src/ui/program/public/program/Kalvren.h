#pragma once

#include "api/IService.h"
#include "orderservice/Order.h"
#include "wallet/QuotesRequest.h"
#include "wallet/Wallet.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class InitUIWidget;
class Informer;
class MainWindow;
class QuotesManager;

namespace kalvren::config {
class KalvrenConfigurator;
}

namespace kalvren {

// What a run takes from its surroundings besides its data folder. The program runs with the
// defaults; tests run the wallet on local chains and the quotes on loopback.
struct KalvrenSurroundings {
    WalletSurroundings wallet;
    QuotesServices quotes;
    // Tells this run's windows from another run's on the same desktop: shown after the
    // program's name in their titles ("Wallet 1"); none by default.
    QString runName;
};

// The desktop program's composition root. Construction writes the missing configuration files
// of the data folder, reads both once, sets up the logs at the configured level (the system's
// facts go to the default log at verbose level) and shows the start-up wizard, bound to the
// program's notification channel, which the object owns and hands to the screens. Once the
// wizard has unlocked a wallet it makes the wallet (which opens the database), then the main
// window with its pages, binds the channel to it, starts the wallet's services once and shows
// the window. A second unlock is ignored.
//
// For the whole program it posts the wallet's notifications to the channel, and tells the user
// of the trading desk's order events: a taker's accept of an own order (which the wallet
// approves on its own once its check passed), and the maker's approval and refusal of our
// accepts.
//
// The destructor lets the channel go, stops and waits for the tasks of the wallet's pool, the
// accounts' and the screens' (handling the GUI thread's events meanwhile, since those tasks may
// wait for answers that arrive there), and only then deletes the main window, the wizard, the wallet,
// the quotes and the configurator, in that order; the channel goes last.
//
// GUI thread only; made after the QApplication (and its names, which choose the data folder)
// and destroyed before it. Throws nothing.
class Kalvren : public QObject {
    Q_OBJECT

public:
    explicit Kalvren(QObject* parent = nullptr, KalvrenSurroundings surroundings = KalvrenSurroundings());
    ~Kalvren() override;

    Kalvren(const Kalvren&) = delete;
    Kalvren& operator=(const Kalvren&) = delete;

    // Null until the wallet is unlocked.
    Wallet* GetWallet() const { return m_wallet.get(); }
    MainWindow* GetMainWindow() const { return m_mainWindow.get(); }
    // The program's notification channel; lives as long as the object.
    Informer* GetInformer() const { return m_informer.get(); }

public slots:
    // The wizard's unlock: makes the wallet and the main window; a second call does nothing.
    void OnWalletUnlocked();
    // We are the maker: a taker accepted one of our orders. The user is told who ("unknown"
    // when the order names no taker).
    void OnOrderClientOrderAccepted(const kalvren::orderservice::order::Order& order);
    // We are the taker: the maker declined, or approved (the desk has sent the swap start).
    void OnOrderClientOrderAcceptDeclined(const kalvren::orderservice::order::Order& order);
    void OnOrderClientOrderAcceptApproved(const kalvren::orderservice::order::Order& order);
    // A text of the wallet for the user, posted at the level its type maps to.
    void OnWalletNotification(kalvren::core::api::NotificationType type, const QString& text);
    // A stop from outside the screens (a signal): the main window closes as its close does,
    // swaps paused, but asks nothing (MainWindow::CloseUnasked); before the wallet is open the
    // event loop ends at once.
    void Stop();

private:
    // `title` with the run's name after it, when it has one.
    QString WindowTitle(const QString& title) const;
    void InitLogger();
    void SetupInitUI();
    void InitWallet();
    void SetupMainWindowUI();
    void WaitForTasks();

    const KalvrenSurroundings m_surroundings;
    // Goes last: the screens and the pool tasks post on it until they are gone.
    const std::unique_ptr<Informer> m_informer;
    std::unique_ptr<config::KalvrenConfigurator> m_configurator;
    std::unique_ptr<QuotesManager> m_quotes;
    std::unique_ptr<Wallet> m_wallet;
    std::unique_ptr<MainWindow> m_mainWindow;
    // Deleted later once the main window replaces it, or with the application object.
    QPointer<InitUIWidget> m_wizard;
};

} // namespace kalvren
