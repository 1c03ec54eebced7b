#pragma once

#include "currency/CurrencyCatalogue.h"
#include "models/OrdersTableModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Reading an orders table in tests.
namespace kalvren::test {

// The pair of catalogue units with these codes: (spent, received).
inline models::OrdersTableModel::TradePair Pair(const char* spend, const char* receive)
{
    return { *core::GetCurrencyUnitFromCode(spend), *core::GetCurrencyUnitFromCode(receive) };
}

// An open order of `maker` in the book.
inline orderservice::order::Order MakeOrder(const std::string& id, const std::string& maker, const std::string& alpha,
    const std::string& alphaAmount, const std::string& beta, const std::string& betaAmount)
{
    orderservice::order::Order order;
    order.id = id;
    order.maker.id = maker;
    order.alpha_asset.name = alpha;
    order.alpha_asset.nominal_amount = alphaAmount;
    order.beta_asset.name = beta;
    order.beta_asset.nominal_amount = betaAmount;
    return order;
}

// The ids of the rows' orders, top to bottom.
inline std::vector<std::string> Ids(const models::OrdersTableModel& model)
{
    std::vector<std::string> ids;
    orderservice::order::Order order;
    for (unsigned int row = 0; model.GetOrderWithIndex(row, order); ++row)
        ids.push_back(order.id);
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(model.rowCount())) << "every row has its order";
    return ids;
}

// The text of a cell in a role.
inline QString Cell(const models::OrdersTableModel& model, int row, int column, int role = Qt::DisplayRole)
{
    return model.data(model.index(row, column), role).toString();
}

} // namespace kalvren::test
