#include "exchange/ExchangePageWidget.h"

#include "ui_ExchangePageWidget.h"

#include "exchange/ExchangeMarketPage.h"
#include "exchange/ExchangeTradePage.h"
#include "wallet/AcceptHandshakeInterface.h"
#include "wallet/TradingDeskInterface.h"
#include "wallet/WalletInterface.h"

#include <QStackedWidget>

ExchangePageWidget::ExchangePageWidget(
    kalvren::wallet::WalletInterface* wallet, QuotesManager* quotes, Informer* informer, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::ExchangePageWidget>()), m_wallet(wallet), m_quotes(quotes),
      m_informer(informer)
{
    m_ui->setupUi(this);
    // Each made in the widget its layout places it in: moving it there would restyle all of it.
    m_stack = new QStackedWidget(m_ui->exchangeContent);
    m_ui->exchangeContent->layout()->addWidget(m_stack);
    m_marketPage = new ExchangeMarketPage(wallet, informer, m_stack);
    m_stack->addWidget(m_marketPage);
    // Told whichever page is shown: the trade page is made when first shown.
    connect(wallet->GetAcceptHandshake(), &kalvren::wallet::AcceptHandshakeInterface::TakerRefused, this,
        &ExchangePageWidget::OnTakerRefused);
    m_ui->btnMarkets->setChecked(true);
    setActivePage(Markets);
}

ExchangePageWidget::~ExchangePageWidget() = default;

void ExchangePageWidget::setActivePage(ExchangePageType type)
{
    if (type != Markets && m_tradePage == nullptr) {
        m_tradePage = new ExchangeTradePage(m_wallet, m_quotes, m_informer, m_stack);
        connect(m_tradePage, &ExchangeTradePage::WantRevokeOrder, m_wallet->GetTradingDesk(),
            &kalvren::wallet::TradingDeskInterface::RevokeOrder);
        m_stack->addWidget(m_tradePage);
    }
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
