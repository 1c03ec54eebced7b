#pragma once

#include "swaps/Swap.h"

#include <QObject>

#include <future>
#include <memory>
#include <optional>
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
// The processor reads the stored swaps when it is made; a list whose load starts before that
// read has ended takes it instead of parsing every document again. Nothing is lost by it: the
// processor announces no change before the read has ended, and the list follows SwapUpdated
// before its load starts. A list whose load starts later reads anew.
//
// Made and used on the processor's thread (the GUI thread); ReadStored runs on any thread.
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
    // Where a list runs the read.
    Background& GetBackground() const { return m_background; }
    // The processor's first read of the stored swaps while it has not ended, for a list whose
    // load starts now and that follows SwapUpdated already; nothing once it has ended.
    std::optional<std::shared_future<StoredSwaps>> ReadUnderWay() const;

    // The stored swaps of `ownIdentity`: those read before a failure, or nothing when none could
    // be read. Failures are logged, never thrown.
    static std::optional<std::vector<peertopeer::Swap>> ReadStored(const std::string& ownIdentity);

signals:
    // A swap changed and was stored; emitted on the processor's thread.
    void SwapUpdated(const kalvren::peertopeer::Swap& swap);

private:
    const swapprocessor::SwapProcessor& m_processor;
    const std::string m_ownIdentity;
    Background& m_background;
};

} // namespace kalvren::wallet
