#pragma once

#include "swaps/Swap.h"

#include <QObject>

#include <future>
#include <memory>
#include <string>
#include <vector>

namespace kalvren::swapprocessor {
class SwapProcessor;
}

namespace kalvren::wallet {

class Background;

// What the swap lists follow: this installation's stored swaps, read in the background, and
// each swap as the processor changes and stores it.
//
// A list reads the stored swaps through Read, which shares one read among the lists whose
// loads start together instead of parsing every document for each: the processor's first read
// while it has not ended (the processor announces no change before it has), else a read queued
// but not yet begun. Nothing is lost by it, as long as the list follows SwapUpdated before it
// asks: a change announced after it asked is stored after the read began.
//
// Made and used on the processor's thread (the GUI thread).
class SwapFeed : public QObject {
    Q_OBJECT

public:
    // Every stored swap of this installation in stored order, as one read found them; null when
    // none could be read.
    using StoredSwaps = std::shared_ptr<const std::vector<peertopeer::Swap>>;

    // `processor` and `background` must outlive the feed.
    SwapFeed(const swapprocessor::SwapProcessor& processor, Background& background, QObject* parent = nullptr);

    // This installation's identity, the owner of the stored swaps it reads.
    const std::string& OwnIdentity() const { return m_ownIdentity; }
    // Where a list runs its load.
    Background& GetBackground() const { return m_background; }
    // Whether the processor's first read of the stored swaps is under way: a list made now
    // shares it when it asks at once.
    bool ReadUnderWay() const;
    // A read of the stored swaps that misses no change announced after this call: shared as the
    // class comment says, else queued on the background pool now. Its result is null when none
    // could be read; failures are logged, never thrown. A task on the background pool may wait
    // for it: the pool is first-in-first-out and the read was queued first.
    std::shared_future<StoredSwaps> Read() const;

signals:
    // A swap changed and was stored; emitted on the processor's thread.
    void SwapUpdated(const kalvren::peertopeer::Swap& swap);

private:
    struct QueuedRead;

    const swapprocessor::SwapProcessor& m_processor;
    const std::string m_ownIdentity;
    Background& m_background;
    // The latest read queued by Read, while it has not begun; shared by the lists that ask then.
    mutable std::weak_ptr<QueuedRead> m_queued;
};

} // namespace kalvren::wallet
