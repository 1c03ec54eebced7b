#pragma once

#include "informer/Informer.h"
#include "informer/LockScreen.h"
#include "ui/send/SendDialogFixture.h"
#include "wallet/QuotesManager.h"
#include "walletscreens/CurWalletWidget.h"

#include <QLayout>
#include <QWidget>

namespace kalvren::test {

// The account cards' world: the send dialog's (the three accounts of the test network, never
// connected; a quotes manager over a local quotes server; a notification channel), with the
// channel bound to a shown window, as the program binds its main window, in which the cards
// under test live.
class CardFixture : public SendDialogFixture {
protected:
    void SetUp() override
    {
        window_.resize(400, 900);
        new QVBoxLayout(&window_);
        informer_.Init(&window_);
        window_.installEventFilter(&informer_);
        window_.show();
    }
    void TearDown() override { informer_.Deinit(); }

    // A card for `account` in the window.
    CurWalletWidget* MakeCard(core::api::Account& account)
    {
        auto* card = new CurWalletWidget(Handle(account), account.GetCurrencyUnit(), &quotes_, &informer_, screens_.background, &window_);
        window_.layout()->addWidget(card);
        return card;
    }

    // The account's balance announcement, in base units, delivered to the cards.
    static void AnnounceBalance(const core::api::Account& account, const uint256_t& confirmed, const int256_t& unconfirmed)
    {
        emit account.BalanceUpdated(core::api::Balance { confirmed, unconfirmed });
        TurnEventLoop();
    }

    // A quotes answer as the quotes manager announces it.
    void Announce(const MarketInfo& info, const core::api::CurrencyUnit& unit)
    {
        emit quotes_.QuotesRequestComplete(info, unit);
        TurnEventLoop();
    }
    static MarketInfo Market(const QVector<double>& prices, double marketCap = 1e9, double volume = 1e6)
    {
        MarketInfo info;
        info.market_cap = marketCap;
        info.volume = volume;
        info.last_price = prices.isEmpty() ? -1 : prices.last();
        info.prices = prices;
        return info;
    }

    // How many receivers the quotes manager's announcement has.
    static int QuotesReceivers(const QuotesManager& quotes)
    {
        struct Counter : QuotesManager {
            static int Of(const QuotesManager& manager)
            {
                const auto receivers = &Counter::receivers;
                return (manager.*receivers)(SIGNAL(QuotesRequestComplete(MarketInfo, kalvren::core::api::CurrencyUnit)));
            }
        };
        return Counter::Of(quotes);
    }

    // The card's lower area's one widget.
    static QWidget* LowerArea(const CurWalletWidget& card)
    {
        const QLayout* layout = Child(card, "switchableWidget")->layout();
        EXPECT_EQ(layout->count(), 1);
        return layout->count() == 1 ? layout->itemAt(0)->widget() : nullptr;
    }

    QString LockText() const { return informer_.GetLockScreen()->GetStatus(); }

    QWidget window_;
};

} // namespace kalvren::test
