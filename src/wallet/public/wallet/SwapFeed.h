#pragma once

#include "swaps/StoredSwapsRead.h"
#include "swaps/Swap.h"

#include <QObject>

#include <future>
#include <string>

namespace kalvren::swapprocessor {
class SwapProcessor;
}

namespace kalvren::wallet {

class Background;

// What the swap lists follow: this installation's stored swaps, read in the background by the
// processor, and each swap as the processor changes and stores it.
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
    // `processor` and `background` must outlive the feed.
    SwapFeed(const swapprocessor::SwapProcessor& processor, Background& background, QObject* parent = nullptr);

    // This installation's identity, the owner of the stored swaps it reads.
    const std::string& OwnIdentity() const { return m_ownIdentity; }
    // Where a list runs its load.
    Background& GetBackground() const { return m_background; }
    // Whether a read of the stored swaps is under way that a list made now shares when it asks
    // at once, as the processor's first read.
    bool ReadUnderWay() const;
    // A read of the stored swaps holding every swap stored before this call; its swaps are null
    // when none could be read. Failures are logged, never thrown. A task on the background pool
    // may wait for it when that pool is the processor's: the read was queued first.
    std::shared_future<peertopeer::StoredSwapsRead> Read() const;

signals:
    // A swap changed and was stored; emitted on the processor's thread.
    void SwapUpdated(const kalvren::peertopeer::Swap& swap);

private:
    const swapprocessor::SwapProcessor& m_processor;
    const std::string m_ownIdentity;
    Background& m_background;
};

} // namespace kalvren::wallet
