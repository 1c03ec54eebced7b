#pragma once

#include <QMainWindow>
#include <QMetaObject>

#include <cstdint>
#include <memory>

class ExchangePageWidget;
class HistoryPageWidget;
class Informer;
class QStackedWidget;
class QuickSwapPageWidget;
class QuotesManager;
class SettingsPageWidget;
class SideBar;
class SwapRequestWidget;

namespace kalvren::models {
class NotificationsTableModel;
}
namespace kalvren::wallet {
class WalletInterface;
}
namespace Ui {
class MainWindow;
}

// The program's working window once the wallet is open: the side bar with the wallet's cards
// on the left, the page stack with the exchange, history, settings and quick swap pages over a
// bar of page buttons on the right, and the hidden swap request pop-up over it all.
//
// Closing it pauses the swap processor and warns, through `informer`'s question, when own
// orders of the book would be cancelled or swaps would stay unfinished; the user may keep the
// window open, and the processor then runs again. The processor is asked to stop without any
// wait on the GUI thread: the busy overlay shows while the step under way ends, and the
// question comes after it. A swap left unfinished stays stored and is taken up at the next start.
// A stop asked from outside the window (CloseUnasked) takes the same way with no question.
//
// GUI thread only. `wallet`, `quotes` and `informer` must outlive the window; the application
// binds `informer` to it.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    enum ActivePageType : std::int32_t { None = 0, Exchange = 1, Otc = 2, History = 4, Settings = 5, QuickSwap = 6 };

    MainWindow(kalvren::wallet::WalletInterface* wallet, QuotesManager* quotes, Informer* informer, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Records `type` and shows its page, made now when this is its first showing: the settings
    // page after its address list was refreshed; for Otc and any other value only the type is
    // recorded.
    void setActivePage(ActivePageType type);
    ActivePageType GetActivePage() const { return m_activePage; }

signals:
    // The user chose to close although orders or swaps were active.
    void ApplicationIsClosing() const;
    // SetupInternalWidgets has made the side bar and the exchange page.
    void WidgetsSetupComplete() const;

public slots:
    // Makes the side bar and the exchange page, sizes the window for them, and shows the exchange
    // page; each other page is made and put in the stack when first shown, and the window's
    // minimum follows what it needs. Called once, right after construction, before the window
    // shows.
    void SetupInternalWidgets();
    // Closes as the window's close does, swaps paused first, but asks nothing: the close goes
    // through whatever is active, for a stop with nobody there to answer (a signal at log-out).
    // A question open now is answered no. Does nothing while such a close is under way.
    void CloseUnasked();

private slots:
    void on_btnQuickSwap_clicked();
    void on_btnExchange_clicked();
    void on_btnOtc_clicked();
    void on_btnHistory_clicked();
    void on_btnSettings_clicked();

protected:
    // Refused until the close check has run; see the class comment.
    void closeEvent(QCloseEvent* event) override;

private:
    // Shows the page of `type` when it is not the active one already.
    void ChoosePage(ActivePageType type);
    // Shows `page`, put in the stack first when it is not there yet.
    void ShowPage(QWidget* page);
    // The swap processor has stopped (or was not running): warns, or closes.
    void DecideClose();
    // The warning lines for what a close would affect; empty when nothing is.
    QString CloseWarning() const;
    // The user keeps the window: the processor runs again when it ran before.
    void StayOpen();

    std::unique_ptr<Ui::MainWindow> m_ui;
    kalvren::wallet::WalletInterface* const m_wallet;
    QuotesManager* const m_quotes;
    Informer* const m_informer;
    SideBar* m_sideBar = nullptr;
    ActivePageType m_activePage = None;
    QStackedWidget* m_stack = nullptr;
    ExchangePageWidget* m_exchangePage = nullptr;
    SettingsPageWidget* m_settingsPage = nullptr;
    SwapRequestWidget* m_swapRequest;
    HistoryPageWidget* m_historyPage = nullptr;
    QuickSwapPageWidget* m_quickSwapPage = nullptr;
    // The history page's notifications log, made with the window; the other pages are null
    // until first shown.
    kalvren::models::NotificationsTableModel* m_notifications = nullptr;

    // The close check under way, between a refused close and its answer.
    bool m_closeChecking = false;
    // The user has agreed (or nothing was affected): the next close goes through.
    bool m_closeAgreed = false;
    // The close under way is CloseUnasked's: it asks nothing.
    bool m_closeUnasked = false;
    // Whether the swap processor ran when the close check began.
    bool m_processorWasRunning = false;
    QMetaObject::Connection m_processorStopped;
};
