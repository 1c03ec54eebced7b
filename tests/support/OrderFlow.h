#pragma once

#include "orderservice/Order.h"
#include "support/ClientCoreProcess.h"

#include <string>

namespace kalvren::test {

// The order flow of two installations as the application drives it, scripted: the maker places
// an order, the taker accepts it, the maker approves, and the approved taker starts the swap.
namespace orderflow {

// Whether the installation has heard of the order from the book.
bool HasOrder(const ClientCoreProcess& client, const std::string& id);
// The maker places `order`; its id, empty when the book did not announce it in time.
std::string Place(ClientCoreProcess& maker, const orderservice::order::Order& order);
// The maker places `order` and the taker accepts it once it has seen it; the order's id, empty
// when a step did not happen in time.
std::string PlaceAndAccept(ClientCoreProcess& maker, ClientCoreProcess& taker, const orderservice::order::Order& order);
// The maker approves the accept; the taker then starts the swap by itself.
void Approve(ClientCoreProcess& maker, const std::string& id);
// Place, accept and approve, until both swaps are ready for deploy; the order's id, empty on
// failure.
std::string Handshake(ClientCoreProcess& maker, ClientCoreProcess& taker, const orderservice::order::Order& order);

// Whether the swap has reached "Ready for deploy", and has not failed since.
bool ReadyForDeploy(const peertopeer::Swap& swap);

} // namespace orderflow
} // namespace kalvren::test
