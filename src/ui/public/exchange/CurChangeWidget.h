#pragma once

#include "currency/CurrencyUnit.h"

#include <QWidget>

#include <memory>

namespace kalvren::wallet {
class WalletInterface;
}
namespace Ui {
class CurChangeWidget;
}

// Which side of a currency pair a picker chooses.
enum class CurChangeWidgetType {
    Have = 0,
    Get = 1,
};

// A picker for one side of a currency pair: the caption ("Have:" or "Get:"), the chosen
// currency's icon and a combo box of the wallet's currencies in the wallet's account order.
// A Have picker starts on the first currency, a Get picker on the second (the first when there
// is only one), a picker of any other type uncaptioned on the first. A null wallet counts as a
// wallet without accounts.
//
// GUI thread only; the wallet must outlive the widget.
class CurChangeWidget : public QWidget {
    Q_OBJECT

public:
    CurChangeWidget(const kalvren::wallet::WalletInterface* wallet, CurChangeWidgetType type, QWidget* parent = nullptr);
    ~CurChangeWidget() override;

    // The unit of the chosen currency; a null unit when none is chosen.
    kalvren::core::api::CurrencyUnit getActiveCurrency() const;
    // Toggles between the first two currencies: from the first (or none) to the second, from
    // any other to the first. False, with nothing changed, when there are fewer than two.
    bool setAlternativeCurrency();
    // The combo's row; -1 when none is chosen.
    int getCurrentIndex() const;
    void setCurrentIndex(int row);

signals:
    void CurrencyChanged();

private slots:
    void on_curChangeComboBox_currentIndexChanged(int row);

private:
    int AccountCount() const;

    std::unique_ptr<Ui::CurChangeWidget> m_ui;
    const kalvren::wallet::WalletInterface* m_wallet;
};
