#pragma once

#include "common/Log.h"
#include "swaps/Swap.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

// The stored form of a swap: one compact JSON document per swap in the database.
namespace kalvren::peertopeer {

// The document's text. Bytes in the record's texts that are not UTF-8 are written as U+FFFD
// instead of failing the write.
std::string WriteSwapDocument(const Swap& swap);

// What makes `json` unfit to be a stored swap, such as "alpha_blockchain_state.fund_tx_conf:
// missing", or nothing when it reads whole: every member the writer writes present and of its
// JSON kind, integers within their field's range, role 0 to 2, state 0 to 19, currency codes
// known to the catalogue, peer endpoint kinds the reader names, and texts that read back
// unchanged. Members no reader names are ignored. A send queue that does not decode is
// no fault: it is logged and the swap loads with an empty queue.
std::optional<std::string> FindSwapDocumentFault(const nlohmann::json& json);

// A stored swap: the whole record, or nothing when FindSwapDocumentFault finds a fault, which
// is then logged on `logger`. Never throws for a malformed document.
std::optional<Swap> ReadSwapDocument(const nlohmann::json& json, kalvren::log::Instance logger);
// The same from the stored text; a text that is not JSON is refused too.
std::optional<Swap> ParseSwapDocument(const std::string& text, kalvren::log::Instance logger);

} // namespace kalvren::peertopeer
