#include "exchange/CurChangeWidget.h"

#include "ui_CurChangeWidget.h"

#include "currency/CurrencyIdentifiers.h"
#include "delegates/RowHeightCurChangeWidgetDelegate.h"
#include "wallet/WalletAccount.h"
#include "wallet/WalletInterface.h"

#include <QIcon>

CurChangeWidget::CurChangeWidget(const kalvren::wallet::WalletInterface* wallet, CurChangeWidgetType type, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::CurChangeWidget>()), m_wallet(wallet)
{
    m_ui->setupUi(this);
    m_ui->curChangeComboBox->setItemDelegate(new RowHeightCurChangeWidgetDelegate(m_ui->curChangeComboBox));
    if (m_wallet) {
        for (const kalvren::wallet::WalletAccount* account : m_wallet->GetAccounts())
            m_ui->curChangeComboBox->addItem(QIcon(), account->GetCurrencyUnit().name);
    }
    const int accounts = AccountCount();
    switch (type) {
    case CurChangeWidgetType::Have:
        if (accounts > 0)
            setCurrentIndex(0);
        m_ui->typeLabel->setText(tr("Have:"));
        break;
    case CurChangeWidgetType::Get:
        if (accounts > 0)
            setCurrentIndex(accounts > 1 ? 1 : 0);
        m_ui->typeLabel->setText(tr("Get:"));
        break;
    default:
        // The combo stays on the row it took when it was filled: the first.
        m_ui->typeLabel->clear();
        break;
    }
}

CurChangeWidget::~CurChangeWidget() = default;

int CurChangeWidget::AccountCount() const
{
    return m_wallet ? static_cast<int>(m_wallet->GetAccounts().size()) : 0;
}

void CurChangeWidget::on_curChangeComboBox_currentIndexChanged(int row)
{
    if (row < 0 || row >= AccountCount())
        return;
    m_ui->curIcon->setStyleSheet(kalvren::core::GetCurrencyIconStyle(m_wallet->GetAccounts()[row]->GetCurrencyUnit()));
}

kalvren::core::api::CurrencyUnit CurChangeWidget::getActiveCurrency() const
{
    const int row = getCurrentIndex();
    if (row < 0 || row >= AccountCount())
        return {};
    return m_wallet->GetAccounts()[row]->GetCurrencyUnit();
}

bool CurChangeWidget::setAlternativeCurrency()
{
    if (getCurrentIndex() > 0) {
        setCurrentIndex(0);
        return true;
    }
    if (AccountCount() < 2)
        return false;
    setCurrentIndex(1);
    return true;
}

int CurChangeWidget::getCurrentIndex() const
{
    return m_ui->curChangeComboBox->currentIndex();
}

void CurChangeWidget::setCurrentIndex(int row)
{
    m_ui->curChangeComboBox->setCurrentIndex(row);
}
