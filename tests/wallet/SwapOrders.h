#pragma once

#include "orderservice/Order.h"

#include <string>

namespace kalvren::test {

// An order paying `alphaAmount` of `alpha` for `betaAmount` of `beta` (asset names and
// nominal amounts as the order book carries them).
inline orderservice::order::Order MakeSwapOrder(const std::string& alpha, const std::string& alphaAmount,
    const std::string& beta, const std::string& betaAmount)
{
    orderservice::order::Order order;
    order.id = "order-1";
    order.alpha_asset.name = alpha;
    order.alpha_asset.nominal_amount = alphaAmount;
    order.beta_asset.name = beta;
    order.beta_asset.nominal_amount = betaAmount;
    return order;
}

} // namespace kalvren::test
