#pragma once

#include "common/ThreadPool.h"
#include "wallet/Background.h"
#include "wallet/SwapFeed.h"

#include <memory>

namespace kalvren::test {

// Where screens made without a wallet run their slow work: a pool of their own, apart from any
// accounts' pool, as the wallet's is larger than what one screen's waits on account tasks hold.
struct ScreenBackground {
    thread_pool pool { 4 };
    wallet::Background background { pool };
};

// The swap lists' feed over a processor that is not a wallet's, with a background of its own.
struct SwapListFeed {
    explicit SwapListFeed(const swapprocessor::SwapProcessor& processor) : feed(processor, screens.background) { }

    ScreenBackground screens;
    wallet::SwapFeed feed;
};

} // namespace kalvren::test
