#pragma once

#include <QWidget>

#include <memory>

namespace kalvren::wallet {
class WalletInterface;
}
namespace Ui {
class QuickSwapPageWidget;
}

// The quick swap screen: a one-step exchange that is not offered yet. It shows its heading,
// empty Have and Get sides with an arrow between them, fee and rate captions with placeholder
// values and an EXCHANGE NOW button that does nothing; it reads no data.
//
// GUI thread only.
class QuickSwapPageWidget : public QWidget {
    Q_OBJECT

public:
    // The wallet is not used.
    QuickSwapPageWidget(const kalvren::wallet::WalletInterface* wallet, QWidget* parent = nullptr);
    ~QuickSwapPageWidget() override;

private:
    std::unique_ptr<Ui::QuickSwapPageWidget> m_ui;
};
