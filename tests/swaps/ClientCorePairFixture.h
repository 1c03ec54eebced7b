#pragma once

#include "support/ClientCoreProcess.h"
#include "support/OrderBookTestClient.h"
#include "support/OrderServerProcess.h"

#include "swaps/Swap.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kalvren::test {

inline bool ReadyForDeploy(const peertopeer::Swap& swap)
{
    return swap.state == peertopeer::Swap::State::ReadyForDeploy && !swap.error_state;
}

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
        maker_ = std::make_unique<ClientCoreProcess>(server_->Url(), makerDir_.path(), assets, electrumUrl_);
    }

    // A taker on its data folder: a new one, or the same installation again after a restart.
    void StartTaker() { taker_ = std::make_unique<ClientCoreProcess>(server_->Url(), takerDir_.path(), QString(), electrumUrl_); }

    // The maker places an order and the taker accepts it; the order's id.
    std::string PlaceAndAccept()
    {
        const int created = maker_->Count("created");
        maker_->Command({ { "command", "add" }, { "order", MakeBookOrder("0.01", "0.5") } });
        if (!maker_->WaitFor([&] { return maker_->Count("created") > created; }))
            return {};
        const std::string id = maker_->All("created").at(created).at("order").at("id").get<std::string>();
        const int accepted = maker_->Count("accepted");
        if (!taker_->WaitFor([&] { return taker_->Count("created") > 0 && HasOrder(*taker_, id); }))
            return {};
        taker_->Command({ { "command", "accept" }, { "id", id } });
        if (!maker_->WaitFor([&] { return maker_->Count("accepted") > accepted; }))
            return {};
        return id;
    }

    static bool HasOrder(ClientCoreProcess& client, const std::string& id)
    {
        for (const auto& created : client.All("created")) {
            if (created.at("order").at("id") == id)
                return true;
        }
        return false;
    }

    void Approve(const std::string& id) { maker_->Command({ { "command", "approve" }, { "id", id } }); }

    // A whole handshake: both sides ready for deploy; the order's id, empty on failure.
    std::string Handshake()
    {
        const std::string id = PlaceAndAccept();
        if (id.empty())
            return {};
        Approve(id);
        if (!taker_->AwaitSwap(id, ReadyForDeploy) || !maker_->AwaitSwap(id, ReadyForDeploy))
            return {};
        return id;
    }

    QString electrumUrl_;
    QTemporaryDir makerDir_;
    QTemporaryDir takerDir_;
    std::unique_ptr<OrderServerProcess> server_;
    std::unique_ptr<ClientCoreProcess> maker_;
    std::unique_ptr<ClientCoreProcess> taker_;
};

} // namespace kalvren::test
