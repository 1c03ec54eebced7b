#pragma once

#include "currency/CurrencyUnit.h"

#include <QWidget>

#include <memory>
#include <vector>

class Informer;
class KeyLineWidget;
class KeysHeadWidget;
namespace kalvren::wallet {
class WalletInterface;
}
namespace Ui {
class SettingsKeysPage;
}

// The MY ADDRESSES page of the settings screen: one row per account of the wallet, in the
// wallet's order, with the currency and its receiving address, stacked under a head, every
// other row shaded starting with the first. The search field keeps the rows whose currency
// code contains its text, in any letter case (names are not searched, the text is not
// trimmed). The rows are made anew at every `updateKeys()` and every change of the search text.
//
// GUI thread only; the accounts' addresses are read on it. `wallet` and `channel` must outlive
// the page.
class SettingsKeysPage : public QWidget {
    Q_OBJECT

public:
    SettingsKeysPage(const kalvren::wallet::WalletInterface* wallet, const Informer* channel, QWidget* parent);
    ~SettingsKeysPage() override;

    // Rebuilds the rows from the accounts' addresses as they are now.
    void updateKeys();
    // Whether a row of `unit` passes the search text.
    bool isKeyFiltered(const kalvren::core::api::CurrencyUnit& unit) const;

    // The rows shown, top to bottom; they belong to the page.
    const std::vector<KeyLineWidget*>& Rows() const { return m_rows; }

protected:
    // Keeps the head, the rows and their container as wide as the page.
    void resizeEvent(QResizeEvent* event) override;

private:
    void showKeys();

    std::unique_ptr<Ui::SettingsKeysPage> m_ui;
    const kalvren::wallet::WalletInterface* m_wallet;
    const Informer* m_channel;
    KeysHeadWidget* m_head;
    std::vector<KeyLineWidget*> m_rows;
};
