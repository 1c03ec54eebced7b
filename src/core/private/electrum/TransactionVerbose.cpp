#include "electrum/TransactionVerbose.h"

#include "common/JsonReading.h"

#include <nlohmann/json.hpp>

namespace kalvren::electrum::transaction_verbose {
namespace {

// Reads the value under `key` with `read` when the object has the key.
template <typename Read> void WhenPresent(const nlohmann::json& object, const char* key, Read read)
{
    const auto found = object.find(key);
    if (found != object.end())
        read(*found);
}

void ReadText(const nlohmann::json& object, const char* key, std::string& member)
{
    WhenPresent(object, key, [&](const nlohmann::json& value) { member = value.get<std::string>(); });
}

void ReadInteger(const nlohmann::json& object, const char* key, std::int64_t& member)
{
    WhenPresent(object, key, [&](const nlohmann::json& value) { member = common::ReadInt64(value); });
}

void ReadInteger(const nlohmann::json& object, const char* key, std::optional<std::int64_t>& member)
{
    WhenPresent(object, key, [&](const nlohmann::json& value) { member = common::ReadInt64(value); });
}

// A list of records, each read into a fresh default element in array order.
template <typename Record> void ReadList(const nlohmann::json& object, const char* key, std::vector<Record>& member)
{
    WhenPresent(object, key, [&](const nlohmann::json& value) {
        if (!value.is_array())
            throw nlohmann::json::type_error::create(302, std::string("type must be array, but is ") + value.type_name(), &value);
        std::vector<Record> list;
        list.reserve(value.size());
        for (const nlohmann::json& item : value)
            list.push_back(common::ReadFresh<Record>(item));
        member = std::move(list);
    });
}

template <typename Value> void WriteWhenPresent(nlohmann::json& object, const char* key, const std::optional<Value>& member)
{
    if (member)
        object[key] = *member;
}

} // namespace

bool operator==(const ScriptSig& left, const ScriptSig& right)
{
    return left.assembly == right.assembly && left.hex == right.hex;
}

bool operator==(const Vin& left, const Vin& right)
{
    return left.txid == right.txid && left.vout == right.vout && left.sequence == right.sequence
        && left.scriptSig == right.scriptSig && left.txinwitness == right.txinwitness;
}

bool operator==(const ScriptPubKey& left, const ScriptPubKey& right)
{
    return left.addresses == right.addresses && left.assembly == right.assembly && left.desc == right.desc
        && left.hex == right.hex && left.type == right.type && left.reqSigs == right.reqSigs;
}

bool operator==(const Vout& left, const Vout& right)
{
    return left.value == right.value && left.n == right.n && left.scriptPubKey == right.scriptPubKey;
}

bool operator==(const TransactionVerbose& left, const TransactionVerbose& right)
{
    return left.txid == right.txid && left.hash == right.hash && left.version == right.version
        && left.size == right.size && left.locktime == right.locktime && left.vin == right.vin
        && left.vout == right.vout && left.hex == right.hex && left.blockhash == right.blockhash
        && left.confirmations == right.confirmations && left.time == right.time
        && left.blocktime == right.blocktime && left.vsize == right.vsize && left.weight == right.weight;
}

void to_json(nlohmann::json& json, const ScriptSig& record)
{
    json = { { "asm", record.assembly }, { "hex", record.hex } };
}

void from_json(const nlohmann::json& json, ScriptSig& record)
{
    if (!json.is_object())
        return;
    ReadText(json, "asm", record.assembly);
    ReadText(json, "hex", record.hex);
}

void to_json(nlohmann::json& json, const Vin& record)
{
    json = { { "txid", record.txid }, { "vout", record.vout }, { "sequence", record.sequence } };
    WriteWhenPresent(json, "scriptSig", record.scriptSig);
    WriteWhenPresent(json, "txinwitness", record.txinwitness);
}

void from_json(const nlohmann::json& json, Vin& record)
{
    if (!json.is_object())
        return;
    ReadText(json, "txid", record.txid);
    ReadInteger(json, "vout", record.vout);
    ReadInteger(json, "sequence", record.sequence);
    // Any value makes the script present; one that is not an object reads as two empty texts.
    WhenPresent(json, "scriptSig", [&](const nlohmann::json& value) {
        record.scriptSig = common::ReadFresh<ScriptSig>(value);
    });
    WhenPresent(json, "txinwitness", [&](const nlohmann::json& value) {
        record.txinwitness = value.get<std::vector<std::string>>();
    });
}

void to_json(nlohmann::json& json, const ScriptPubKey& record)
{
    json = { { "addresses", record.addresses }, { "asm", record.assembly }, { "desc", record.desc },
        { "hex", record.hex }, { "type", record.type } };
    WriteWhenPresent(json, "reqSigs", record.reqSigs);
}

void from_json(const nlohmann::json& json, ScriptPubKey& record)
{
    if (!json.is_object())
        return;
    // Newer servers name the one address of an output under "address".
    if (json.contains("addresses"))
        record.addresses = json.at("addresses").get<std::vector<std::string>>();
    else if (json.contains("address"))
        record.addresses.push_back(json.at("address").get<std::string>());
    ReadText(json, "asm", record.assembly);
    ReadText(json, "desc", record.desc);
    ReadText(json, "hex", record.hex);
    ReadText(json, "type", record.type);
    ReadInteger(json, "reqSigs", record.reqSigs);
}

void to_json(nlohmann::json& json, const Vout& record)
{
    json = { { "value", record.value }, { "n", record.n }, { "scriptPubKey", record.scriptPubKey } };
}

void from_json(const nlohmann::json& json, Vout& record)
{
    if (!json.is_object())
        return;
    WhenPresent(json, "value", [&](const nlohmann::json& value) { record.value = value.get<double>(); });
    ReadInteger(json, "n", record.n);
    WhenPresent(json, "scriptPubKey", [&](const nlohmann::json& value) {
        record.scriptPubKey = common::ReadFresh<ScriptPubKey>(value);
    });
}

void to_json(nlohmann::json& json, const TransactionVerbose& record)
{
    json = { { "txid", record.txid }, { "hash", record.hash }, { "version", record.version },
        { "size", record.size }, { "locktime", record.locktime }, { "vin", nlohmann::json::array() },
        { "vout", nlohmann::json::array() }, { "hex", record.hex } };
    for (const Vin& input : record.vin)
        json["vin"].push_back(input);
    for (const Vout& output : record.vout)
        json["vout"].push_back(output);
    WriteWhenPresent(json, "blockhash", record.blockhash);
    WriteWhenPresent(json, "confirmations", record.confirmations);
    WriteWhenPresent(json, "time", record.time);
    WriteWhenPresent(json, "blocktime", record.blocktime);
    WriteWhenPresent(json, "vsize", record.vsize);
    WriteWhenPresent(json, "weight", record.weight);
}

void from_json(const nlohmann::json& json, TransactionVerbose& record)
{
    if (!json.is_object())
        return;
    ReadText(json, "txid", record.txid);
    ReadText(json, "hash", record.hash);
    ReadInteger(json, "version", record.version);
    ReadInteger(json, "size", record.size);
    ReadInteger(json, "locktime", record.locktime);
    ReadList(json, "vin", record.vin);
    ReadList(json, "vout", record.vout);
    ReadText(json, "hex", record.hex);
    // Some servers write an unconfirmed transaction's block hash as null.
    WhenPresent(json, "blockhash", [&](const nlohmann::json& value) {
        if (!value.is_null())
            record.blockhash = value.get<std::string>();
    });
    ReadInteger(json, "confirmations", record.confirmations);
    ReadInteger(json, "time", record.time);
    ReadInteger(json, "blocktime", record.blocktime);
    ReadInteger(json, "vsize", record.vsize);
    ReadInteger(json, "weight", record.weight);
}

} // namespace kalvren::electrum::transaction_verbose
