#pragma once

#include "swaps/Swap.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class InitUIWidget;
class MainWindow;
class QTimer;

namespace kalvren {
class Wallet;
}
namespace kalvren::models {
class SwapsTableModel;
}
namespace kalvren::bench {
class GuiGapMeter;
}

namespace kalvren::test::screenparty {

// Writes one event line, "event {...}", to standard output in one write; any thread.
void Report(const nlohmann::json& event);

// Drives the program's windows as a user would, with QTest clicks and keys, one action at a time
// with event-loop passes between them, and reports what they show as event lines. It finds the
// wizard and the main window among the application's top-level windows: the wizard creates the
// wallet with `password` (or opens the key file's with it), and every question the screens ask
// is reported and answered with its red button (close anyway, no, close). Once the wallet is
// open it reports its identity and accounts, whether it is loaded and connected, every change
// of state of a swap in the swap lists, every row of the notifications log, and each pause of
// the swaps ("swaps-paused", with every swap as the database holds it then). With a
// screenshot folder it writes a picture of the window at each stage.
//
// Commands (JSON lines, "command" naming one):
//   place {spend, spend_amount, get, get_amount}: an order on the trade page; "placed" follows
//   take {id, have, get}: the order's SWAP button on the markets page; "take-clicked" follows
//   show {button}: the window's page button of that name ("btnHistory"); "shown" follows with the
//     page shown (as "accepted" carries the page shown when a taker accepted our order)
//   balances: "balances" with the side bar's balances in all places, by currency code (empty
//     for one marked as last known, whose codes "last_known" lists)
//   refresh-balances: each card's refresh button
//   close: the main window's close, the warning answered yes; the program then ends
//   advance {secs}: the swaps' clock moves ahead; "advanced" follows
//   stored: "stored" with the swaps in the database, read off the GUI thread
//   reset-gaps, gaps: the longest GUI-thread gaps since the reset, as "gaps"
//   screenshot {name}
// GUI thread only, except where said.
class ScreenDriver : public QObject {
public:
    ScreenDriver(QString password, QString screenshots);
    ~ScreenDriver() override;

    void Execute(const nlohmann::json& command);

    // Moved by "advance": seconds the swaps' clock runs ahead of the system's.
    static std::int64_t ClockOffsetSecs();

private:
    void Poll();
    // The application object has opened the wallet and shown its main window.
    void OnWalletOpened(Wallet& wallet, MainWindow& window);
    void AnswerQuestion(QWidget& dialog);
    void DriveWizard(InitUIWidget& wizard);
    void ReportAccounts();
    void WatchSwapLists();
    // Reports every row of the notifications log, those there now and each new one, as "notice"
    // {level: its type column in lower case ("info", "warning", "error"), text}.
    void WatchNotificationsLog();
    void ReportSwapChanges();
    void Place(const nlohmann::json& command);
    void Take(const nlohmann::json& command);
    // The object name of the page the window shows.
    std::string ShownPage() const;
    void ReportBalances();
    void RefreshBalances();
    void Close();
    void ReportStored();
    using Step = std::function<void()>;
    // Runs steps[next] now and each later one kUserPaceMs after the one before, as a user's
    // separate actions.
    void InSteps(std::vector<Step> steps, std::size_t next = 0);
    // The clicks that show the exchange page's tab `tab` ("btnTrade", "btnMarkets").
    std::vector<Step> ShowExchange(const char* tab);
    // Pictures `shown`, by default the main window (the wizard before it).
    void Screenshot(const QString& name, QWidget* shown = nullptr);

    const QString m_password;
    const QString m_screenshots;
    int m_screenshotCount = 0;
    QTimer* m_poll;
    QPointer<InitUIWidget> m_wizardDriven;
    QPointer<MainWindow> m_window;
    QPointer<Wallet> m_wallet;
    bool m_loadedReported = false;
    // The swap lists whose changes are reported (WatchSwapLists).
    std::vector<models::SwapsTableModel*> m_swapLists;
    // The last state reported of each swap: state, error flag, the list's state text.
    std::map<std::string, std::string> m_swapStates;
    // An order being placed: its spend amount, until the trade page lists it.
    std::optional<nlohmann::json> m_placing;
    // An order whose SWAP button is awaited.
    std::optional<nlohmann::json> m_taking;
    std::unique_ptr<bench::GuiGapMeter> m_gaps;
};

} // namespace kalvren::test::screenparty
