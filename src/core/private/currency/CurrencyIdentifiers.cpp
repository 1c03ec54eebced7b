#include "currency/CurrencyIdentifiers.h"

#include "currency/ChainTable.h"

namespace kalvren::core {
namespace {

QString Text(const api::CurrencyUnit& unit, std::string chains::ChainFacts::*field)
{
    const chains::ChainFacts* chain = chains::FindChain(unit.code.toStdString());
    if (chain == nullptr || (chain->*field).empty())
        return QString();
    return QString::fromStdString(chain->*field);
}

} // namespace

QString GetCurrencyIcon(const api::CurrencyUnit& unit)
{
    return Text(unit, &chains::ChainFacts::icon);
}

QString GetCurrencyIconStyle(const api::CurrencyUnit& unit)
{
    const QString icon = GetCurrencyIcon(unit);
    if (icon.isNull())
        return QString();
    return QStringLiteral("background-color: rgba(0, 0, 0, 0); image: url(%1);").arg(icon);
}

QString GetCurrencyGeckoId(const api::CurrencyUnit& unit)
{
    return Text(unit, &chains::ChainFacts::gecko_id);
}

QString GetCurrencyYahooId(const api::CurrencyUnit& unit)
{
    return Text(unit, &chains::ChainFacts::yahoo_id);
}

} // namespace kalvren::core
