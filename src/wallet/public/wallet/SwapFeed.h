#pragma once

#include "swaps/Swap.h"

#include <QObject>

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
// Made and used on the processor's thread (the GUI thread); ReadStored runs on any thread.
class SwapFeed : public QObject {
    Q_OBJECT

public:
    // `processor` and `background` must outlive the feed.
    SwapFeed(const swapprocessor::SwapProcessor& processor, Background& background, QObject* parent = nullptr);

    // This installation's identity, the owner of the stored swaps it reads.
    const std::string& OwnIdentity() const { return m_ownIdentity; }
    // Where a list runs the read.
    Background& GetBackground() const { return m_background; }

    // The stored swaps of `ownIdentity`: those read before a failure, or nothing when none could
    // be read. Failures are logged, never thrown.
    static std::optional<std::vector<peertopeer::Swap>> ReadStored(const std::string& ownIdentity);

signals:
    // A swap changed and was stored; emitted on the processor's thread.
    void SwapUpdated(const kalvren::peertopeer::Swap& swap);

private:
    const std::string m_ownIdentity;
    Background& m_background;
};

} // namespace kalvren::wallet
