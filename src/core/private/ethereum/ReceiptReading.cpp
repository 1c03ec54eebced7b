#include "ethereum/ReceiptReading.h"

#include "ethereum/Quantity.h"
#include "network/Error.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace kalvren::web3 {

bool ReadReceiptSucceeded(const nlohmann::json& receipt)
{
    if (receipt.is_null())
        throw core::Error(4, "Transaction receipt not found", core::Error::Kind::NoReceipt);
    const auto status = ReadQuantity<uint128_t>(receipt.at("status"));
    if (status > 1)
        throw std::invalid_argument("receipt status is neither 0 nor 1");
    return status == 1;
}

} // namespace kalvren::web3
