/*
 * Builds orders for the statistics tests. Amounts are stored as the text given, without parsing,
 * so a test can also pass malformed ones such as "abc". The maker is the same fixed participant in
 * each order, and the flags and the taker stay unset unless the caller asks for them.
 */
#pragma once

#include "orderservice/Order.h"

#include <optional>
#include <string>

namespace kalvren::test {

// An order as the order-book server reports it to its statistics.
inline orderservice::order::Order MakeStatsOrder(const std::string& id, const std::string& alphaName,
    const std::string& alphaAmount, const std::string& betaName, const std::string& betaAmount, bool accepted = false,
    bool swapping = false, const std::optional<std::string>& taker = std::nullopt)
{
    orderservice::order::Order order;
    order.id = id;
    order.alpha_asset.name = alphaName;
    order.alpha_asset.nominal_amount = alphaAmount;
    order.beta_asset.name = betaName;
    order.beta_asset.nominal_amount = betaAmount;
    order.is_accepted = accepted;
    order.is_swapping = swapping;
    order.maker.id = "{11111111-2222-4333-8444-555555555555}";
    order.maker.network_identity.type = orderservice::network_identity::NetworkIdentityType::order_service;
    order.maker.network_identity.id = order.maker.id;
    // Without a taker, order.taker keeps its default; otherwise one id serves as both participant
    // and network identity, as with the maker.
    if (taker) {
        orderservice::order::Participant participant;
        participant.id = *taker;
        participant.network_identity.type = orderservice::network_identity::NetworkIdentityType::order_service;
        participant.network_identity.id = *taker;
        order.taker = participant;
    }
    return order;
}

} // namespace kalvren::test
