#pragma once

#include <QMetaType>
#include <QVector>

// One day of a currency's market data in US dollars, as a quotes answer gives it. A parse
// first sets the three numbers to -1, which stands for a value the answer did not give.
struct MarketInfo {
    double market_cap = 0;
    // The total trading volume.
    double volume = 0;
    double last_price = 0;
    // The price series in the order of the answer.
    QVector<double> prices;

    // Market cap, volume and last price each at least 0 (NaN is not), and at least one price.
    // Receivers of an answer use nothing else.
    bool IsValid() const;
};

Q_DECLARE_METATYPE(MarketInfo)
