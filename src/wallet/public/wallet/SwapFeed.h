#pragma once

#include "wallet/SwapRow.h"

#include <QObject>

#include <future>
#include <memory>
#include <string>
#include <vector>

namespace kalvren::peertopeer {
class Swap;
}
namespace kalvren::swapprocessor {
class SwapProcessor;
}

namespace kalvren::wallet {

class Background;

// What the swap lists follow: this installation's stored swaps, read in the background by the
// processor, and each swap as the processor stores it, as the wallet's rows of them.
//
// A list reads the stored swaps through Read, which the processor shares among the lists whose
// loads start together instead of parsing every document for each (see
// SwapProcessor::ReadStoredSwaps). Nothing is lost by it, as long as the list follows
// SwapUpdated before it asks.
//
// Made and used on the processor's thread (the GUI thread).
class SwapFeed : public QObject {
    Q_OBJECT

public:
    // Every stored swap's row in stored order; null when none could be read.
    using StoredRows = std::shared_ptr<const std::vector<SwapRow>>;

    // `processor` and `background` must outlive the feed.
    SwapFeed(const swapprocessor::SwapProcessor& processor, Background& background, QObject* parent = nullptr);

    // Where a list runs its load.
    Background& GetBackground() const { return m_background; }
    // Whether a read of the stored swaps is under way that a list made now shares when it asks
    // at once, as the processor's first read.
    bool ReadUnderWay() const;
    // The rows of a read of the stored swaps holding every swap stored before this call, made
    // on the thread that first waits for them. Failures are logged, never thrown. A task on the
    // background pool may wait for them when that pool is the processor's: the read was queued
    // first.
    std::shared_future<StoredRows> Read() const;

signals:
    // A swap was stored; emitted on the thread that stored it (the processor's worker or one of
    // its steps).
    void SwapUpdated(const kalvren::wallet::SwapRow& row);

private:
    void OnSwapStored(const peertopeer::Swap& swap);

    const swapprocessor::SwapProcessor& m_processor;
    Background& m_background;
};

} // namespace kalvren::wallet
