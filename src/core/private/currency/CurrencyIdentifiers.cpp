#include "currency/CurrencyIdentifiers.h"

namespace kalvren::core {
namespace {

struct Identifiers {
    const char* code;
    const char* icon;
    const char* geckoId;
    const char* yahooId;
};

constexpr Identifiers kIdentifiers[] = {
    { "BTC", ":/res/svg/currencies/BTC.svg", "bitcoin", "BTC-USD" },
    { "ETH", ":/res/svg/currencies/ETH.svg", "ethereum", "ETH-USD" },
    { "USDT", ":/res/svg/currencies/USDT.svg", "tether", "USDT-USD" },
};

const Identifiers* Find(const api::CurrencyUnit& unit)
{
    for (const auto& identifiers : kIdentifiers) {
        if (unit.code == QLatin1String(identifiers.code))
            return &identifiers;
    }
    return nullptr;
}

QString Text(const api::CurrencyUnit& unit, const char* Identifiers::*field)
{
    const Identifiers* found = Find(unit);
    return found ? QString::fromLatin1(found->*field) : QString();
}

} // namespace

QString GetCurrencyIcon(const api::CurrencyUnit& unit)
{
    return Text(unit, &Identifiers::icon);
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
    return Text(unit, &Identifiers::geckoId);
}

QString GetCurrencyYahooId(const api::CurrencyUnit& unit)
{
    return Text(unit, &Identifiers::yahooId);
}

} // namespace kalvren::core
