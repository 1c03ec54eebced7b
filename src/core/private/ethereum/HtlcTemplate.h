#pragma once

#include "ethereum/RequestTransactionReceipt.h"

#include <QString>

#include <string>
#include <vector>

namespace kalvren::ethereum {

// The forms of the Ether and token HTLC codes. Swaps agree on PaysOnce; swaps stored before it
// came keep the First form, which the wallet still verifies and counts.
// - First: a payout self-destructs to its payee; the token form ignores whether the token
//   transfer went through, and under today's rules (a self-destruct keeps the code) a paid
//   contract runs a second payout that logs and moves nothing.
// - PaysOnce: a payout reverts unless it moves the contract's value to its payee: the Ether form
//   when it holds no ether, the token form unless the token call succeeded and, when it answers,
//   answered true. So no caller's gas limit strands the tokens, and a paid contract rejects any
//   second payout.
enum class HtlcForm { First, PaysOnce };

// One term written into a contract template. It stands right behind a push instruction of fixed
// width, so it must be exactly `hexDigits` hex digits: anything else would shift the code's jump
// targets or pay the wrong address.
struct HtlcTemplateTerm {
    // Named in the error text, e.g. "secret_hash".
    const char* name;
    QString text;
    int hexDigits;
};

// Writes term n over the template's placeholder "%n" (n from 1) and drops the template's blanks,
// in one pass, so an inserted text is never read as template. Every term is checked before
// anything is built: one of another width, or with a character that is not a hex digit, throws
// std::runtime_error "Invalid HTLC construction data: <name>". The hex digits keep their case.
std::string FillHtlcTemplate(const QString& contractTemplate, const std::vector<HtlcTemplateTerm>& terms);

// Whether the HTLC `contract` ran its redeem or refund in the receipt's transaction, called by it
// or through another contract: both templates log "redeemed" or "refunded" right before they pay
// out. A call of a contract that is gone succeeds too, but leaves no log and pays nothing.
bool LoggedHtlcPayout(const web3::TransactionReceipt& receipt, const std::string& contract);
// Whether that payout was a redeem: the contract logged "redeemed".
bool LoggedHtlcRedeem(const web3::TransactionReceipt& receipt, const std::string& contract);

} // namespace kalvren::ethereum
