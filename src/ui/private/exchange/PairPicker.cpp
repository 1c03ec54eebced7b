#include "exchange/PairPicker.h"

#include "currency/CurrencyIdentifiers.h"
#include "exchange/PairChoice.h"
#include "exchange/PairNetworkFees.h"
#include "wallet/WalletAccount.h"
#include "wallet/WalletInterface.h"
#include "widgetutils/PointerCursor.h"

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QScopedValueRollback>
#include <QSignalBlocker>

namespace kalvren::exchange {

PairPicker::PairPicker(
    kalvren::wallet::WalletInterface* wallet, const Widgets& widgets, LeftRefresh refresh, QObject* parent)
    : QObject(parent)
    , m_wallet(wallet)
    , m_widgets(widgets)
    , m_refresh(refresh)
{
    qRegisterMetaType<kalvren::core::FeeInfo>("kalvren::core::FeeInfo");
    for (const kalvren::wallet::WalletAccount* account : m_wallet->GetAccounts()) {
        m_units.push_back(account->GetCurrencyUnit());
        connect(account, &kalvren::wallet::WalletAccount::NetworkFeeUpdated, this, &PairPicker::OnFeeUpdated,
            Qt::QueuedConnection);
    }
    // A fee read from a server out of reach is not known any more: its label empties while the
    // outage lasts, as before any fee came.
    connect(m_wallet, &kalvren::wallet::WalletInterface::ReachabilityChanged, this, &PairPicker::UpdateNetworkFeeLabels);
    m_widgets.arrow->installEventFilter(this);
}

void PairPicker::Start()
{
    for (const auto& unit : m_units)
        m_widgets.left->addItem(unit.name);
    if (!m_units.empty()) {
        m_widgets.left->setCurrentIndex(0);
        m_pair.first = m_units.front();
    }
    for (QComboBox* combo : { m_widgets.left, m_widgets.right })
        connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), this, &PairPicker::OnPickerChanged);
    OnPickerChanged();
}

void PairPicker::TurnRound()
{
    const QString oldLeft = m_widgets.left->currentText();
    const QString oldRight = m_widgets.right->currentText();
    {
        // Each selection rebuilds the right side at once: the first offers the old left currency
        // there. The pair half-way round is no pair to follow: a book filtered by it would be
        // worked out for nothing.
        const QScopedValueRollback<bool> turning(m_turning, true);
        m_widgets.left->setCurrentIndex(
            m_widgets.left->findText(oldRight, Qt::MatchExactly | Qt::MatchCaseSensitive));
        m_widgets.right->setCurrentIndex(
            m_widgets.right->findText(oldLeft, Qt::MatchExactly | Qt::MatchCaseSensitive));
    }
    emit PairChanged();
}

bool PairPicker::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_widgets.arrow) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            TurnRound();
            return true;
        case QEvent::Enter:
            kalvren::utils::SetOverrideCursor(Qt::PointingHandCursor);
            break;
        case QEvent::Leave:
            kalvren::utils::SetOverrideCursor(Qt::ArrowCursor);
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void PairPicker::OnPickerChanged()
{
    QComboBox* left = m_widgets.left;
    QComboBox* right = m_widgets.right;
    {
        const QSignalBlocker leftBlocker(left);
        const QSignalBlocker rightBlocker(right);
        const int row = left->currentIndex();
        if (row < 0 || row >= static_cast<int>(m_units.size()))
            return;
        m_pair.first = m_units[static_cast<std::size_t>(row)];
        m_widgets.leftIcon->setStyleSheet(kalvren::core::GetCurrencyIconStyle(m_pair.first));
        kalvren::wallet::WalletAccount* leftAccount = nullptr;
        if (m_wallet->GetAccountByName(m_pair.first.name.toStdString(), leftAccount)) {
            if (m_refresh == LeftRefresh::BalanceAndNetworkFee)
                leftAccount->RefreshBalance();
            leftAccount->RefreshFee();
        }

        QStringList names;
        for (const auto& unit : m_units)
            names << unit.name;
        const auto choice = ChooseGetSide(names, left->currentText(), right->currentText());
        right->clear();
        right->addItems(choice.names);
        right->setCurrentIndex(choice.row);
        kalvren::wallet::WalletAccount* rightAccount = nullptr;
        if (choice.row >= 0 && m_wallet->GetAccountByName(right->currentText().toStdString(), rightAccount)) {
            m_pair.second = rightAccount->GetCurrencyUnit();
            m_widgets.rightIcon->setStyleSheet(kalvren::core::GetCurrencyIconStyle(m_pair.second));
        }
    }
    UpdateNetworkFeeLabels();
    if (!m_turning)
        emit PairChanged();
}

void PairPicker::OnFeeUpdated(const kalvren::core::FeeInfo& fee)
{
    m_fees[fee.GetCurrencyUnit().code] = fee;
    UpdateNetworkFeeLabels();
}

void PairPicker::UpdateNetworkFeeLabels()
{
    std::map<QString, kalvren::core::FeeInfo> known = m_fees;
    for (const kalvren::wallet::WalletAccount* account : m_wallet->GetAccounts()) {
        if (m_wallet->AccountServerUnreachable(*account))
            known.erase(account->GetCurrencyUnit().code);
    }
    const auto labels = DescribePairNetworkFees(m_pair.first, m_pair.second, known);
    m_widgets.spendFee->setText(labels.spend.text);
    m_widgets.spendFee->setToolTip(labels.spend.toolTip);
    m_widgets.receiveFee->setText(labels.receive.text);
    m_widgets.receiveFee->setToolTip(labels.receive.toolTip);
}

} // namespace kalvren::exchange
