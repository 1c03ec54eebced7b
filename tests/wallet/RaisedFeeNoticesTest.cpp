#include "wallet/RaisedFeeNotices.h"

#include "currency/CurrencyCatalogue.h"
#include "swapprocessor/ClaimNotes.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace raised_fee_notices_test {

using kalvren::peertopeer::Swap;
using kalvren::peertopeer::SwapLog;
using kalvren::wallet::RaisedFeeNotices;

// Fault: a raised claim was told only as a grey line of the swap's log without an amount; the
// user was never notified. Each claim's raise is told once, as a warning in the log's words,
// whatever the number of stores of the swap, and a raise an earlier run told is not told again.
TEST(RaisedFeeNoticesTest, EachRaisedClaimIsToldOnceWithItsFeesBeforeAndAfter)
{
    const QDateTime start = QDateTime::currentDateTimeUtc();
    const kalvren::core::api::CurrencyUnit& bitcoin = *kalvren::core::GetCurrencyUnitFromCode("BTC");
    Swap earlier;
    earlier.id = "earlier";
    kalvren::swapprocessor::NoteRaisedFee(earlier, bitcoin, "redeem", "old", 1000, 2000, bitcoin);
    earlier.logs.back().SetTimestamp(start.addSecs(-60));

    Swap swap;
    swap.id = "swap";
    swap.role = Swap::Role::Taker;
    swap.AppendLog(SwapLog(SwapLog::Progress, "Taker BTC redeem sent", {}, start.addSecs(1)));
    kalvren::swapprocessor::NoteRaisedFee(swap, bitcoin, "redeem", "raised", 1430, 32591, bitcoin);
    // A later raise of the same claim adds no entry.
    kalvren::swapprocessor::NoteRaisedFee(swap, bitcoin, "redeem", "again", 32591, 64000, bitcoin);

    RaisedFeeNotices notices(start);
    QSignalSpy told(&notices, &RaisedFeeNotices::Notification);
    for (const Swap* stored : { &earlier, &swap, &swap })
        notices.OnSwapUpdated(*stored);
    ASSERT_EQ(told.size(), 1) << "once, for this run's raise";
    EXPECT_EQ(told[0][0].value<kalvren::core::api::NotificationType>(), kalvren::core::api::NotificationType::Warning);
    EXPECT_EQ(told[0][1].toString(),
        "Taker BTC redeem waits for a block: its fee was raised from 0.0000143 BTC to 0.00032591 BTC, and rises with "
        "each block it misses; tx hash: raised");

    // The other claim of the swap, a refund of ether, is told on its own.
    kalvren::swapprocessor::NoteRaisedFee(swap, *kalvren::core::GetCurrencyUnitFromCode("ETH"), "refund", "ether",
        uint256_t("21000000000000"), uint256_t("42000000000000"), *kalvren::core::GetCurrencyUnitFromCode("ETH"));
    swap.logs.back().SetTimestamp(start.addSecs(2));
    notices.OnSwapUpdated(swap);
    ASSERT_EQ(told.size(), 2);
    EXPECT_TRUE(told[1][1].toString().startsWith("Taker ETH refund waits for a block: its fee was raised from 0.000021 ETH "
                                                 "to 0.000042 ETH"))
        << told[1][1].toString().toStdString();
}

} // namespace raised_fee_notices_test
