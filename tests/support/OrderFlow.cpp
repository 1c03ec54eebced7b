#include "support/OrderFlow.h"

namespace kalvren::test::orderflow {

bool HasOrder(const ClientCoreProcess& client, const std::string& id)
{
    for (const auto& created : client.All("created")) {
        if (created.at("order").at("id") == id)
            return true;
    }
    return false;
}

std::string Place(ClientCoreProcess& maker, const orderservice::order::Order& order)
{
    const int created = maker.Count("created");
    maker.Command({ { "command", "add" }, { "order", order } });
    if (!maker.WaitFor([&] { return maker.Count("created") > created; }))
        return {};
    return maker.All("created").at(created).at("order").at("id").get<std::string>();
}

std::string PlaceAndAccept(ClientCoreProcess& maker, ClientCoreProcess& taker, const orderservice::order::Order& order)
{
    const std::string id = Place(maker, order);
    if (id.empty())
        return {};
    const int accepted = maker.Count("accepted");
    if (!taker.WaitFor([&] { return HasOrder(taker, id); }))
        return {};
    taker.Command({ { "command", "accept" }, { "id", id } });
    if (!maker.WaitFor([&] { return maker.Count("accepted") > accepted; }))
        return {};
    return id;
}

void Approve(ClientCoreProcess& maker, const std::string& id)
{
    maker.Command({ { "command", "approve" }, { "id", id } });
}

std::string Handshake(ClientCoreProcess& maker, ClientCoreProcess& taker, const orderservice::order::Order& order)
{
    const std::string id = PlaceAndAccept(maker, taker, order);
    if (id.empty())
        return {};
    Approve(maker, id);
    if (!taker.AwaitSwap(id, ReadyForDeploy) || !maker.AwaitSwap(id, ReadyForDeploy))
        return {};
    return id;
}

bool ReadyForDeploy(const peertopeer::Swap& swap)
{
    // A wallet on real chains goes on at once (its own side's deploy marker, its funding): a
    // test that looks late sees a later state of a swap that was ready for deploy all the same.
    using State = peertopeer::Swap::State;
    return swap.state >= State::ReadyForDeploy && swap.state != State::Error && !swap.error_state;
}

} // namespace kalvren::test::orderflow
