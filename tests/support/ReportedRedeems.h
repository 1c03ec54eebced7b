#pragma once

#include "accounts/EthereumAccount.h"

#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalvren::test {

// A redeem a peer may report, and whether it paid out the HTLC `contract`.
struct ReportedRedeem {
    const char* name;
    std::string hash;
    std::string contract;
    bool paid;
};

// Expects the account to tell each reported redeem paid or not as its row says.
inline void ExpectRedeemsPaid(EthereumAccount& account, const std::vector<ReportedRedeem>& reported)
{
    for (const ReportedRedeem& each : reported) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(AwaitFuture(account.CheckRedeemPaid(each.hash, each.contract)), each.paid);
    }
}

} // namespace kalvren::test
