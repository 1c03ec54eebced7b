#pragma once

#include "support/ClientCoreProcess.h"
#include "support/OrderBookTestClient.h"
#include "support/OrderFlow.h"
#include "support/OrderServerProcess.h"

#include "swaps/Swap.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kalvren::test {

using orderflow::ReadyForDeploy;

// Two installations, each a client-core process with its own data folder, trading through the
// order-book server program on loopback. With `electrumUrl_` set before SetUp runs, both reach
// a bcoin regtest node through that Electrum server and run the chain steps.
class ClientCorePairTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_ = std::make_unique<OrderServerProcess>();
        StartMaker();
        StartTaker();
        ASSERT_TRUE(maker_->AwaitReady());
        ASSERT_TRUE(taker_->AwaitReady());
    }

    void StartMaker(const QString& assets = QString())
    {
        maker_ = std::make_unique<ClientCoreProcess>(server_->Url(), makerDir_.path(), assets, BareChains { electrumUrl_, QString() });
    }

    // A taker on its data folder: a new one, or the same installation again after a restart.
    void StartTaker() { taker_ = std::make_unique<ClientCoreProcess>(server_->Url(), takerDir_.path(), QString(), BareChains { electrumUrl_, QString() }); }

    // The maker places an order and the taker accepts it; the order's id.
    std::string PlaceAndAccept() { return orderflow::PlaceAndAccept(*maker_, *taker_, MakeBookOrder("0.01", "0.5")); }

    static bool HasOrder(ClientCoreProcess& client, const std::string& id) { return orderflow::HasOrder(client, id); }

    void Approve(const std::string& id) { orderflow::Approve(*maker_, id); }

    // A whole handshake: both sides ready for deploy; the order's id, empty on failure.
    std::string Handshake() { return orderflow::Handshake(*maker_, *taker_, MakeBookOrder("0.01", "0.5")); }

    QString electrumUrl_;
    QTemporaryDir makerDir_;
    QTemporaryDir takerDir_;
    std::unique_ptr<OrderServerProcess> server_;
    std::unique_ptr<ClientCoreProcess> maker_;
    std::unique_ptr<ClientCoreProcess> taker_;
};

} // namespace kalvren::test
