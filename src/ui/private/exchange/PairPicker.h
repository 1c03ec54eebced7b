#pragma once

#include "currency/CurrencyUnit.h"
#include "currency/FeeInfo.h"

#include <QObject>
#include <QString>

#include <map>
#include <utility>
#include <vector>

class QComboBox;
class QEvent;
class QLabel;
class QWidget;

namespace kalvren::wallet {
class WalletInterface;
}

namespace kalvren::exchange {

// The two currency pickers of an exchange page, the pair they hold and its network fees. The
// left picker offers the wallet's currencies in account order; the right one every currency
// but the left one's, keeping its choice while it is still offered (ChooseGetSide). Each
// picker's currency icon shows its choice, and choosing on the left asks that account for its
// network fee anew (and, with BalanceAndNetworkFee, for its balance). A press on the arrow
// between the pickers turns the pair round; over the arrow the pointer is a hand. The fee
// labels show the pair's fees (DescribePairNetworkFees) from the accounts' latest fee records,
// which arrive queued; a record from a server that is out of reach counts as none until the
// server is back.
//
// GUI thread only. `wallet` and the widgets must outlive the picker.
class PairPicker : public QObject {
    Q_OBJECT

public:
    struct Widgets {
        QComboBox* left;
        QComboBox* right;
        QWidget* leftIcon;
        QWidget* rightIcon;
        QWidget* arrow;
        QLabel* spendFee;
        QLabel* receiveFee;
    };
    enum class LeftRefresh { NetworkFee, BalanceAndNetworkFee };

    // Takes the wallet's currency units; the pickers stay empty until Start.
    PairPicker(kalvren::wallet::WalletInterface* wallet, const Widgets& widgets, LeftRefresh refresh, QObject* parent);

    // Fills the left picker, chooses its first currency and follows both pickers from then on.
    // Emits PairChanged for the first choice already.
    void Start();
    // Puts the right currency on the left and the left one on the right, then emits PairChanged
    // once, for the pair turned round.
    void TurnRound();

    // (the left currency, the right currency); null units until chosen.
    const std::pair<kalvren::core::api::CurrencyUnit, kalvren::core::api::CurrencyUnit>& GetPair() const
    {
        return m_pair;
    }
    // The units of the wallet's accounts, in its order.
    const std::vector<kalvren::core::api::CurrencyUnit>& GetUnits() const { return m_units; }

protected:
    // Watches the arrow.
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // A choice on either side was followed; the pickers' signals are no longer blocked.
    void PairChanged();

private:
    void OnPickerChanged();
    void OnFeeUpdated(const kalvren::core::FeeInfo& fee);
    void UpdateNetworkFeeLabels();

    kalvren::wallet::WalletInterface* const m_wallet;
    const Widgets m_widgets;
    const LeftRefresh m_refresh;
    std::vector<kalvren::core::api::CurrencyUnit> m_units;
    std::pair<kalvren::core::api::CurrencyUnit, kalvren::core::api::CurrencyUnit> m_pair;
    // The latest fees by currency code.
    std::map<QString, kalvren::core::FeeInfo> m_fees;
    // While TurnRound sets the pickers one after the other.
    bool m_turning = false;
};

} // namespace kalvren::exchange
