#include "settings/SettingsKeysPage.h"

#include "ui_SettingsKeysPage.h"

#include "common/Log.h"
#include "settings/KeyLineWidget.h"
#include "settings/KeysHeadWidget.h"
#include "wallet/WalletAccount.h"
#include "wallet/WalletInterface.h"

#include <exception>

namespace {

// The account's receiving address; empty, and logged, when its keys cannot give one.
QString ReceivingAddress(const kalvren::wallet::WalletAccount& account)
{
    try {
        return QString::fromStdString(account.GetAddress());
    } catch (const std::exception& error) {
        KLOG(kalvren::log::Common, kalvren::log::error)
            << "No address for the " << account.GetCurrencyUnit().code << " account: " << error.what();
        return QString();
    }
}

} // namespace

SettingsKeysPage::SettingsKeysPage(const kalvren::wallet::WalletInterface* wallet, const Informer* channel, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::SettingsKeysPage>()), m_wallet(wallet), m_channel(channel)
{
    m_ui->setupUi(this);
    m_head = new KeysHeadWidget(m_ui->scrollContent);
    m_head->resize(width(), m_head->height());
    m_ui->scrollContent->resize(width(), m_head->height());
    connect(m_ui->lineEdit, &QLineEdit::textChanged, this, &SettingsKeysPage::showKeys);
}

SettingsKeysPage::~SettingsKeysPage() = default;

void SettingsKeysPage::updateKeys()
{
    showKeys();
}

bool SettingsKeysPage::isKeyFiltered(const kalvren::core::api::CurrencyUnit& unit) const
{
    const QString text = m_ui->lineEdit->text();
    return text.isEmpty() || unit.code.contains(text, Qt::CaseInsensitive);
}

void SettingsKeysPage::showKeys()
{
    for (KeyLineWidget* row : m_rows)
        delete row;
    m_rows.clear();
    QWidget* content = m_ui->scrollContent;
    content->resize(width(), m_head->height());

    int y = m_head->height();
    bool shaded = true;
    for (const kalvren::wallet::WalletAccount* account : m_wallet->GetAccounts()) {
        const kalvren::core::api::CurrencyUnit unit = account->GetCurrencyUnit();
        if (!isKeyFiltered(unit))
            continue;
        auto* row = new KeyLineWidget(ReceivingAddress(*account), unit, shaded, m_channel, content);
        row->resize(width(), row->height());
        row->move(row->x(), y);
        content->resize(width(), content->height() + row->height());
        m_rows.push_back(row);
        row->show();
        shaded = !shaded;
        y += row->height();
    }
}

void SettingsKeysPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_head->resize(width(), m_head->height());
    for (KeyLineWidget* row : m_rows)
        row->resize(width(), row->height());
    m_ui->scrollContent->resize(width(), m_ui->scrollContent->height());
}
