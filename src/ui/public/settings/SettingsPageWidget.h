#pragma once

#include <QWidget>

#include <memory>

class Informer;
class QStackedWidget;
class SettingsKeysPage;
class SettingsSecPage;
namespace kalvren::wallet {
class WalletInterface;
}
namespace Ui {
class SettingsPageWidget;
}

// The settings screen: SECURITY (the password change) and MY ADDRESSES (the wallet's
// receiving addresses), one shown at a time, chosen by the two buttons at its top. It opens on
// MY ADDRESSES, whose list is filled by the first `updateKeys()`.
//
// GUI thread only. `wallet` and `channel` must outlive the screen.
class SettingsPageWidget : public QWidget {
    Q_OBJECT

public:
    SettingsPageWidget(const kalvren::wallet::WalletInterface* wallet, const Informer* channel, QWidget* parent);
    ~SettingsPageWidget() override;

    // Rebuilds the address list from the accounts as they are now; the owner calls it each
    // time the screen is entered.
    void updateKeys();

private:
    void ShowPage(QWidget* page);

    std::unique_ptr<Ui::SettingsPageWidget> m_ui;
    QStackedWidget* m_stack;
    SettingsKeysPage* m_keysPage;
    SettingsSecPage* m_secPage;
};
