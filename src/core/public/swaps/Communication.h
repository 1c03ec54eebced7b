#pragma once

#include "common/JsonReaderFwd.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace kalvren::peertopeer {

// The terms both parties of one swap agree on in the handshake. Alpha is the order's first
// asset and HTLC, beta the second. Times are seconds (absolute ones since the Unix epoch).
struct Communication {
    // The terms are complete: every time positive, every identity and the secret hash set. The
    // secret itself is not needed, so the maker's terms are complete without it.
    bool Valid() const;

    // When the alpha HTLC may be refunded: its lock time.
    std::int64_t alpha_expiry = 0;
    std::int64_t alpha_timelock_duration_secs = 21600;
    // The taker's clock when it created the swap.
    std::int64_t alpha_utc_time_secs = 0;
    // The maker's wallet address on the alpha chain.
    std::string alpha_wallet_redeem_identity;
    // The taker's wallet address on the alpha chain.
    std::string alpha_wallet_refund_identity;
    // Redeem address of the alpha HTLC (the maker's).
    std::string alpha_htlc_redeem_identity;
    // Refund address of the alpha HTLC (the taker's).
    std::string alpha_htlc_refund_identity;
    // When the beta HTLC may be refunded: its lock time.
    std::int64_t beta_expiry = 0;
    std::int64_t beta_timelock_duration_secs = 10800;
    // The maker's clock when it created its swap.
    std::int64_t beta_utc_time_secs = 0;
    // The taker's wallet address on the beta chain.
    std::string beta_wallet_redeem_identity;
    // The maker's wallet address on the beta chain.
    std::string beta_wallet_refund_identity;
    // Redeem address of the beta HTLC (the taker's).
    std::string beta_htlc_redeem_identity;
    // Refund address of the beta HTLC (the maker's).
    std::string beta_htlc_refund_identity;
    // SHA-256 of the secret, 64 lower-case hex digits.
    std::string secret_hash;
    // The secret, 64 lower-case hex digits; empty on the maker until it learns it. Never sent.
    std::string secret_plain;
};

bool operator==(const Communication& left, const Communication& right);
bool operator!=(const Communication& left, const Communication& right);

// One member per field; "secret_plain" only when the secret is known.
void to_json(nlohmann::json& json, const Communication& terms);
// Replaces the fields whose keys are present and keeps the others; a value that is not an
// object reads nothing. A present member of the wrong JSON type raises the JSON library's type
// error; fields read before it keep their new values.
void from_json(const nlohmann::json& json, Communication& terms);
// The reading of from_json, leniently or strictly as `in` reads (see common::JsonReader).
void ReadJson(const common::JsonReader& in, Communication& terms);

} // namespace kalvren::peertopeer
