#pragma once

#include "common/Abandonment.h"
#include "common/Log.h"
#include "network/Error.h"
#include "network/NotConnected.h"

#include <exception>

namespace kalvren::swapprocessor {

// Runs `work` and logs, for `what`, anything it throws: the worker never dies of a throw. Work
// that found its server not connected is logged at debug level only: the passes try it again
// each second, and the server's observer tells the outage once. Work whose network waits the
// swaps' stop gave up failed because the user asked for the stop: it is logged as information.
template <typename Work> void InvokeGuarded(const char* what, Work&& work)
{
    constexpr auto kLog = kalvren::log::Swaps;
    const auto failure = [] {
        const std::shared_ptr<common::Abandonment> mark = common::Abandonment::OfThisThread();
        return mark && mark->IsAbandoned() ? kalvren::log::info : kalvren::log::error;
    };
    try {
        work();
    } catch (const core::NotConnected& notConnected) {
        KLOG(kLog, kalvren::log::debug) << what << ": " << notConnected.what();
    } catch (const core::Error& error) {
        KLOG(kLog, failure()) << what << ": Got error: " << error.message;
    } catch (const std::exception& exception) {
        KLOG(kLog, failure()) << what << ": Got exception: " << exception.what();
    } catch (...) {
        KLOG(kLog, failure()) << what << ": Got unknown exception";
    }
}

} // namespace kalvren::swapprocessor
