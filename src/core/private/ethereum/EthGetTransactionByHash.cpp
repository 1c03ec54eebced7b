#include "ethereum/EthGetTransactionByHash.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace kalvren::web3 {
namespace {

enum class Null { Allowed, Refused };

void ReadMember(const nlohmann::json& object, const char* key, std::string& member, Null null)
{
    const auto value = object.find(key);
    if (value == object.end())
        return;
    if (value->is_null() && null == Null::Allowed)
        return;
    if (!value->is_string())
        throw std::invalid_argument(std::string("transaction member is not a text: ") + key);
    member = value->get<std::string>();
}

} // namespace

void from_json(const nlohmann::json& object, EthGetTransactionByHash& transaction)
{
    if (!object.is_object())
        throw std::invalid_argument("transaction is not an object");
    EthGetTransactionByHash read;
    ReadMember(object, "blockHash", read.blockHash, Null::Allowed);
    ReadMember(object, "blockNumber", read.blockNumber, Null::Allowed);
    ReadMember(object, "from", read.from, Null::Refused);
    ReadMember(object, "gas", read.gas, Null::Refused);
    ReadMember(object, "gasPrice", read.gasPrice, Null::Refused);
    ReadMember(object, "hash", read.hash, Null::Refused);
    ReadMember(object, "input", read.input, Null::Refused);
    ReadMember(object, "nonce", read.nonce, Null::Refused);
    ReadMember(object, "to", read.to, Null::Allowed);
    ReadMember(object, "transactionIndex", read.transactionIndex, Null::Allowed);
    ReadMember(object, "value", read.value, Null::Refused);
    ReadMember(object, "v", read.v, Null::Refused);
    ReadMember(object, "r", read.r, Null::Refused);
    ReadMember(object, "s", read.s, Null::Refused);
    transaction = std::move(read);
}

} // namespace kalvren::web3
