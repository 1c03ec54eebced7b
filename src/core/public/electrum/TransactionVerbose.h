#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A Bitcoin transaction as an Electrum server describes it in its verbose answer to
// "blockchain.transaction.get", kept in that form in the database as well.
//
// Readers take a key only when it is present and leave the member as it was otherwise; a
// value that is not an object is not read at all. A present key of the wrong JSON type raises
// the JSON library's type error 302 ("type must be string, but is null" and the like), and the
// members read before it keep their new values. A script type ("type") is kept as the server's
// text, whatever it names. Writers write every member, the optional
// ones only when present.
namespace kalvren::electrum::transaction_verbose {

struct ScriptSig {
    // "asm": the script in assembly notation.
    std::string assembly;
    std::string hex;
};

struct Vin {
    // Empty for the coinbase input of a block's first transaction.
    std::string txid;
    std::int64_t vout = 0;
    std::int64_t sequence = 0;
    std::optional<ScriptSig> scriptSig;
    std::optional<std::vector<std::string>> txinwitness;
};

struct ScriptPubKey {
    std::vector<std::string> addresses;
    // "asm": the script in assembly notation.
    std::string assembly;
    std::string desc;
    std::string hex;
    // The text of TxoutType ("witness_v0_keyhash").
    std::string type;
    std::optional<std::int64_t> reqSigs;
};

struct Vout {
    // Whole coins, not satoshi.
    double value = 0;
    std::int64_t n = 0;
    ScriptPubKey scriptPubKey;
};

struct TransactionVerbose {
    std::string txid;
    std::string hash;
    std::int64_t version = 0;
    std::int64_t size = 0;
    std::int64_t locktime = 0;
    std::vector<Vin> vin;
    std::vector<Vout> vout;
    std::string hex;
    // Absent while the transaction is unconfirmed; a null "blockhash" reads as absent.
    std::optional<std::string> blockhash;
    std::optional<std::int64_t> confirmations;
    std::optional<std::int64_t> time;
    std::optional<std::int64_t> blocktime;
    std::optional<std::int64_t> vsize;
    std::optional<std::int64_t> weight;
};

bool operator==(const ScriptSig& left, const ScriptSig& right);
bool operator==(const Vin& left, const Vin& right);
bool operator==(const ScriptPubKey& left, const ScriptPubKey& right);
bool operator==(const Vout& left, const Vout& right);
bool operator==(const TransactionVerbose& left, const TransactionVerbose& right);

void to_json(nlohmann::json& json, const ScriptSig& record);
void from_json(const nlohmann::json& json, ScriptSig& record);
void to_json(nlohmann::json& json, const Vin& record);
void from_json(const nlohmann::json& json, Vin& record);
// The reader also takes a single "address" when "addresses" is missing; the writer always
// writes "addresses".
void to_json(nlohmann::json& json, const ScriptPubKey& record);
void from_json(const nlohmann::json& json, ScriptPubKey& record);
void to_json(nlohmann::json& json, const Vout& record);
void from_json(const nlohmann::json& json, Vout& record);
void to_json(nlohmann::json& json, const TransactionVerbose& record);
void from_json(const nlohmann::json& json, TransactionVerbose& record);

} // namespace kalvren::electrum::transaction_verbose
