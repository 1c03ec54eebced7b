#include "walletscreens/SideBar.h"

#include "ui_SideBar.h"

#include "style/SvgIcons.h"
#include "wallet/LastBalances.h"
#include "wallet/WalletAccount.h"
#include "wallet/WalletInterface.h"
#include "walletscreens/CurWalletWidget.h"

#include <QGridLayout>
#include <QScrollBar>
#include <QSpacerItem>

namespace {

const QString kSideBarVersion = QStringLiteral("v1.1.0-beta");

const QString kSideBarActiveButton = QStringLiteral(
    "background-color: transparent;\nborder: none;\nfont-family: Montserrat;\nfont-size: 14px;\nfont-weight: 400;\n"
    "color: #efad0d;\ntext-decoration: underline;");
const QString kSideBarInactiveButton = QStringLiteral(
    "background-color: transparent;\nborder: none;\nfont-family: Montserrat;\nfont-size: 14px;\nfont-weight: 400;\n"
    "color: #b2b2c0;\ntext-decoration: none;");

bool SideBarMatches(const kalvren::core::api::CurrencyUnit& unit, const QString& text)
{
    for (const QString* each : { &unit.name, &unit.asset_name, &unit.code }) {
        if (each->contains(text, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

SideBar::SideBar(const kalvren::wallet::WalletInterface* wallet, QuotesManager* quotes, Informer* informer, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::SideBar>())
{
    m_ui->setupUi(this);
    kalvren::style::ShowSvgImage(*m_ui->travoskeIco, QStringLiteral(":/res/svg/ui/travoske-logo.svg"));
    kalvren::style::ShowSvgImage(*m_ui->wavesIco, QStringLiteral(":/res/svg/ui/divider.svg"));

    auto* grid = new QGridLayout(m_ui->scrollContent);
    grid->setSpacing(20);
    grid->setContentsMargins(0, 0, 0, 0);
    int row = 0;
    for (kalvren::wallet::WalletAccount* account : wallet->GetAccounts()) {
        auto* card = new CurWalletWidget(
            account, account->GetCurrencyUnit(), quotes, informer, wallet->GetBackground(), m_ui->scrollContent);
        grid->addWidget(card, row++, 0);
        m_cards.push_back(card);
        connect(card, &CurWalletWidget::NeedResize, this, &SideBar::ResizeWallets);
        connect(card, &CurWalletWidget::RefreshAsked, wallet, &kalvren::wallet::WalletInterface::RetryUnreachableServersNow);
        // The server too: a changed configuration may have named another.
        const auto showReachability = [wallet, account, card] {
            card->SetServerName(wallet->AccountServerName(*account));
            card->ShowServerUnreachable(wallet->AccountServerUnreachable(*account));
        };
        connect(wallet, &kalvren::wallet::WalletInterface::ReachabilityChanged, card, showReachability);
        showReachability();
        if (const auto kept = wallet->GetLastBalances().Stored(*account))
            card->ShowKeptBalance(*kept);
    }
    grid->addItem(new QSpacerItem(20, 0, QSizePolicy::Expanding, QSizePolicy::Expanding), row, 0, 1, 1);
    grid->setRowStretch(row, 1);

    m_ui->walletsScroll->setWidgetResizable(true);
    m_ui->walletsScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_ui->walletsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Under the side bar's own style sheet the scroll area's rules do not reach its scroll bar;
    // the bar takes them itself.
    m_ui->walletsScroll->verticalScrollBar()->setStyleSheet(m_ui->walletsScroll->styleSheet());

    connect(m_ui->lineEditSearch, &QLineEdit::textChanged, this, &SideBar::OnLineEditSearchTextChanged);
    m_ui->kalvren_version_label->setText(kSideBarVersion);
}

SideBar::~SideBar() = default;

void SideBar::ResizeWallets()
{
    // The grid of the scroll content follows the cards' new size hints by itself.
}

void SideBar::on_buttonWallet_clicked()
{
    m_ui->buttonWallet->setStyleSheet(kSideBarActiveButton);
    m_ui->btnQuotes->setStyleSheet(kSideBarInactiveButton);
    for (CurWalletWidget* card : m_cards)
        card->SwitchMode(CurWalletWidget::WalletMode);
}

void SideBar::on_btnQuotes_clicked()
{
    m_ui->btnQuotes->setStyleSheet(kSideBarActiveButton);
    m_ui->buttonWallet->setStyleSheet(kSideBarInactiveButton);
    for (CurWalletWidget* card : m_cards)
        card->SwitchMode(CurWalletWidget::QuotesExpandedMode);
}

void SideBar::OnLineEditSearchTextChanged(const QString& text)
{
    const QString trimmed = text.trimmed();
    for (CurWalletWidget* card : m_cards)
        card->setVisible(trimmed.isEmpty() || SideBarMatches(card->GetCurrencyUnit(), trimmed));
}
