#include "exchange/ExchangePageWidget.h"

#include "ui_ExchangePageWidget.h"

#include "exchange/ExchangeMarketPage.h"
#include "exchange/ExchangeTradePage.h"
#include "wallet/TradingDeskInterface.h"
#include "wallet/WalletInterface.h"

#include <QStackedWidget>

ExchangePageWidget::ExchangePageWidget(
    kalvren::wallet::WalletInterface* wallet, QuotesManager* quotes, Informer* informer, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::ExchangePageWidget>())
{
    m_ui->setupUi(this);
    // Each made in the widget its layout places it in: moving it there would restyle all of it.
    m_stack = new QStackedWidget(m_ui->exchangeContent);
    m_ui->exchangeContent->layout()->addWidget(m_stack);
    m_marketPage = new ExchangeMarketPage(wallet, informer, m_stack);
    m_tradePage = new ExchangeTradePage(wallet, quotes, informer, m_stack);
    connect(m_tradePage, &ExchangeTradePage::WantRevokeOrder, wallet->GetTradingDesk(),
        &kalvren::wallet::TradingDeskInterface::RevokeOrder);
    m_stack->addWidget(m_marketPage);
    m_stack->addWidget(m_tradePage);
    m_ui->btnMarkets->setChecked(true);
    setActivePage(Markets);
}

ExchangePageWidget::~ExchangePageWidget() = default;

void ExchangePageWidget::setActivePage(ExchangePageType type)
{
    m_stack->setCurrentWidget(type == Markets ? static_cast<QWidget*>(m_marketPage) : m_tradePage);
    m_activePage = type;
}

void ExchangePageWidget::on_btnMarkets_clicked()
{
    if (m_activePage != Markets)
        setActivePage(Markets);
}

void ExchangePageWidget::on_btnTrade_clicked()
{
    if (m_activePage != Trade)
        setActivePage(Trade);
}
