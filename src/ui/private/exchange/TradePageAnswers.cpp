// What the exchange screen tells of the takers who asked whether the user can still swap an own order.
#include "exchange/ExchangePageWidget.h"

#include "common/Log.h"
#include "currency/CurrencyCatalogue.h"
#include "informer/Informer.h"
#include "orderservice/Order.h"

#include <QCoreApplication>

using kalvren::core::api::NotificationType;

namespace {

// The code of the catalogue's currency of that asset name; the name itself when the catalogue
// has none (the order came from the book, and any client may have placed it).
QString TradeCodeOfAsset(const std::string& assetName)
{
    const kalvren::core::api::CurrencyUnit* unit = kalvren::core::GetCurrencyUnitFromAssetName(assetName);
    return unit != nullptr ? unit->code : QString::fromStdString(assetName);
}

} // namespace

void ExchangePageWidget::OnTakerRefused(const kalvren::orderservice::order::Order& order) const
{
    const QString format = QCoreApplication::translate("QObject",
        "Taker made an attempt to swap but you have insufficient funds to proceed with the swap %1 - %2");
    const QString text = format.arg(TradeCodeOfAsset(order.alpha_asset.name), TradeCodeOfAsset(order.beta_asset.name));
    emit m_informer->newMessage(Notification(NotificationType::Warning, text));
    KLOG(kalvren::log::Swaps, kalvren::log::warning) << text.toStdString();
}
