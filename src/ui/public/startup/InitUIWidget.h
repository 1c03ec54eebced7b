#pragma once

#include "wallet/WalletFiles.h"

#include <QFutureWatcher>
#include <QWidget>

#include <memory>
#include <vector>

class Informer;
class QLineEdit;

namespace kalvren::core::api {
class IConfigurator;
}
namespace kalvren::widgets {
class PasswordLineEdit;
}
namespace Ui {
class InitUIWidget;
}

// The start-up wizard, the first window of the program: it opens the wallet of the key file
// with its password, creates a new wallet (a password, then the 12 backup words to write down)
// or restores one from backup words and a new password. Creating or restoring writes the key
// file and moves the local database of any earlier wallet aside, with its journal files and a
// time stamp in the name, so that nothing of it is lost. Either way the key generator ends up
// holding the wallet, and `WalletUnlocked` is emitted, once.
//
// Refused input is posted to `informer` as an error (type 4) and the field concerned is marked
// until it has the keyboard focus again; the wizard stays on its page.
//
// Opening the wallet of the key file checks its password on Qt's global pool (the key
// derivation takes several frames' time), under the busy overlay "Opening the wallet ...", with
// the page disabled, so that no second attempt starts meanwhile; a wrong password is refused
// once the check is done. Destroying the wizard waits for a running check.
//
// GUI thread only; writing the key file and the database move run in the button handlers.
// `configurator` (where the database is) and `informer` must outlive the wizard; no database
// configuration is installed by it.
class InitUIWidget : public QWidget {
    Q_OBJECT

public:
    enum WalletState { Start = 0, NewWallet = 1, Restore = 2 };

    InitUIWidget(kalvren::core::api::IConfigurator* configurator, Informer* informer, QWidget* parent = nullptr);
    ~InitUIWidget() override;

    WalletState GetWalletState() const { return m_state; }

signals:
    // The key generator holds the wallet. Emitted once in the wizard's life; the wizard takes
    // no input afterwards.
    void WalletUnlocked();

protected:
    // Pointer feedback on the link buttons; a field that gets the keyboard focus loses its mark.
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void on_btnNewWalletFromStart_clicked();
    void on_btnRestoreFromStart_clicked();
    void on_btnSetPassword_clicked();
    void on_btnBackFromSetPass_clicked();
    void on_btnCopyToCB_clicked();
    void on_btnOpenWalletFromSeed_clicked();
    void on_btnOpenWalletFromAsk_clicked();
    void on_btnRestoreFromAsk_clicked();
    void on_btnCreateWallet_clicked();
    void on_btnRestore_clicked();
    void on_btnBackFromRestore_clicked();

private:
    void SetWalletState(WalletState state);
    void BackToPrevWalletState();
    // Prepares `page` (its fields cleared and unmarked), remembers the current one and shows it.
    void nextWidget(QWidget* page);
    void backToPrevWidget();
    void Back();
    // Asks whether the wallet of the key file may be replaced; true when the user agrees.
    bool showWarningForBeckupOldWallet() const;
    // Posts `text` as an error; with `logged` also as an error record in the default log.
    void Refuse(const QString& text, bool logged = false) const;
    void setFailed(kalvren::widgets::PasswordLineEdit* field, bool failed);
    void setFailed(QLineEdit* field, bool failed);
    void Unlock();
    // Ends the password check of the ask page: unlocks, or refuses the password.
    void OnKeyFileDecrypted();

    std::unique_ptr<Ui::InitUIWidget> m_ui;
    kalvren::core::api::IConfigurator* const m_configurator;
    Informer* const m_informer;
    WalletState m_state = Start;
    std::vector<WalletState> m_stateHistory;
    std::vector<QWidget*> m_pageHistory;
    bool m_unlocked = false;
    // The running password check of the ask page, if any.
    QFutureWatcher<kalvren::wallet::files::SharedEntropy>* m_keyCheck = nullptr;
};
