#pragma once

#include "common/Numbers.h"

#include <QMetaType>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kalvren::core {

// List items that stand directly before the address they describe; never joined to it.
inline constexpr char kContractCreationMarker[] = "Contract creation: ";
inline constexpr char kContractConsumptionMarker[] = "Contract consumption: ";
// Before the token contract of an own call of approve: the entry moved nothing, its fee is the gas.
inline constexpr char kTokenApprovalMarker[] = "Token approval: ";
// Before the token contract of an own call of transfer (a token swap's funding, a token send):
// the tokens moved are the token account's entry, this one's fee is the gas.
inline constexpr char kTokenTransferMarker[] = "Token transfer: ";

// One transfer that concerns an account's own address, as the history screen shows it.
// The member names are the columns of the stored history.
struct AddressHistoryEntry {
    // Transaction hash or id; one transaction may give several entries.
    std::string tx_hash;
    // Whole coins or tokens in decimal, trailing zeros of the fraction cut ("0.5", "1").
    std::string amount;
    // The code of the account's currency: the chain's coin or the token.
    std::string currency_name;
    // True when the own address sent the transfer.
    bool direction = false;
    // Senders and receivers, each address possibly preceded by a marker item.
    std::optional<std::vector<std::string>> from;
    std::optional<std::vector<std::string>> to;
    // Unix seconds; 0 when the transaction carries no time.
    std::int64_t timestamp = 0;
    bool mined = false;
    // What the own address paid the chain for the transaction, in whole coins of the chain's
    // own coin ("0.0000141"): on the first sent entry of a transaction; "0" on its other
    // entries, on received ones and on token transfers (their gas is an Ether entry of its
    // own). Nothing on a row stored before fees were kept.
    std::optional<std::string> fee;
};

bool operator==(const AddressHistoryEntry& left, const AddressHistoryEntry& right);

// What left the own address by the entry, in base units of a coin of `decimals`: the amount and
// the fee of a sent entry, zero for a received one. Nothing when the amount or the fee
// is no decimal amount.
std::optional<uint256_t> LeftBaseUnits(const AddressHistoryEntry& entry, unsigned decimals);

// Marks the sent entry of an own token call as one: `marker` goes before its receivers. An entry
// whose receivers start with a marker already, or that has none, stays as it is.
void MarkTokenCall(AddressHistoryEntry& entry, const std::string& marker);

// The entries in the order they were collected.
using AddressHistory = std::vector<AddressHistoryEntry>;

} // namespace kalvren::core

Q_DECLARE_METATYPE(kalvren::core::AddressHistoryEntry)
Q_DECLARE_METATYPE(kalvren::core::AddressHistory)
