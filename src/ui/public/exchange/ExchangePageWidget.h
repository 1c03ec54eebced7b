#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>

class ExchangeMarketPage;
class ExchangeTradePage;
class Informer;
class QStackedWidget;
class QuotesManager;

namespace kalvren::orderservice::order {
class Order;
}
namespace kalvren::wallet {
class WalletInterface;
}
namespace Ui {
class ExchangePageWidget;
}

// The exchange screen: the markets page (the taker's side) and the trade page (the maker's
// side) in a stack, with the buttons MARKETS and TRADE above them. The markets page is made
// with the screen, the trade page when first shown; from then on both live as long as the
// screen, so what one of them waits for goes on while the other is shown. The trade page's
// wish to withdraw an own order goes to the order-service client.
//
// The wallet answers the takers' swap-ability requests for the user's own orders with its own
// check whatever page is shown (wallet/AcceptHandshakeInterface.h); the screen tells the user of
// each one the wallet had to refuse (TradePageAnswers.cpp), whether or not the trade page is made.
//
// GUI thread only. `wallet`, `quotes` and `informer` must outlive the screen.
class ExchangePageWidget : public QWidget {
    Q_OBJECT

public:
    enum ExchangePageType : std::int32_t { None = 0, Markets = 1, Trade = 2 };

    ExchangePageWidget(kalvren::wallet::WalletInterface* wallet, QuotesManager* quotes, Informer* informer, QWidget* parent = nullptr);
    ~ExchangePageWidget() override;

    // Shows the markets page for Markets and the trade page for any other value, made now when
    // this is its first showing.
    void setActivePage(ExchangePageType type);
    ExchangePageType GetActivePage() const { return m_activePage; }

    ExchangeMarketPage* GetMarketPage() const { return m_marketPage; }
    // Null until the trade page is first shown.
    ExchangeTradePage* GetTradePage() const { return m_tradePage; }

private slots:
    void on_btnMarkets_clicked();
    void on_btnTrade_clicked();

private:
    // Tells the user that a taker asked about an own order the wallet cannot swap now.
    void OnTakerRefused(const kalvren::orderservice::order::Order& order) const;

    std::unique_ptr<Ui::ExchangePageWidget> m_ui;
    kalvren::wallet::WalletInterface* const m_wallet;
    QuotesManager* const m_quotes;
    Informer* const m_informer;
    ExchangePageType m_activePage = None;
    QStackedWidget* m_stack;
    ExchangeMarketPage* m_marketPage;
    ExchangeTradePage* m_tradePage = nullptr;
};
