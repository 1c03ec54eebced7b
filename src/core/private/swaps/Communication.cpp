#include "swaps/Communication.h"

#include "common/JsonReader.h"

#include <tuple>

namespace kalvren::peertopeer {
namespace {

auto Fields(const Communication& terms)
{
    return std::tie(terms.alpha_expiry, terms.alpha_timelock_duration_secs, terms.alpha_utc_time_secs,
        terms.alpha_wallet_redeem_identity, terms.alpha_wallet_refund_identity, terms.alpha_htlc_redeem_identity,
        terms.alpha_htlc_refund_identity, terms.beta_expiry, terms.beta_timelock_duration_secs,
        terms.beta_utc_time_secs, terms.beta_wallet_redeem_identity, terms.beta_wallet_refund_identity,
        terms.beta_htlc_redeem_identity, terms.beta_htlc_refund_identity, terms.secret_hash, terms.secret_plain);
}

} // namespace

bool Communication::Valid() const
{
    return alpha_expiry > 0 && alpha_timelock_duration_secs > 0 && alpha_utc_time_secs > 0
        && !alpha_wallet_redeem_identity.empty() && !alpha_wallet_refund_identity.empty()
        && !alpha_htlc_redeem_identity.empty() && !alpha_htlc_refund_identity.empty() && beta_expiry > 0
        && beta_timelock_duration_secs > 0 && beta_utc_time_secs > 0 && !beta_wallet_redeem_identity.empty()
        && !beta_wallet_refund_identity.empty() && !beta_htlc_redeem_identity.empty()
        && !beta_htlc_refund_identity.empty() && !secret_hash.empty();
}

bool operator==(const Communication& left, const Communication& right)
{
    return Fields(left) == Fields(right);
}

bool operator!=(const Communication& left, const Communication& right)
{
    return !(left == right);
}

void to_json(nlohmann::json& json, const Communication& terms)
{
    json = nlohmann::json::object();
    json["alpha_expiry"] = terms.alpha_expiry;
    json["alpha_timelock_duration_secs"] = terms.alpha_timelock_duration_secs;
    json["alpha_utc_time_secs"] = terms.alpha_utc_time_secs;
    json["alpha_wallet_redeem_identity"] = terms.alpha_wallet_redeem_identity;
    json["alpha_wallet_refund_identity"] = terms.alpha_wallet_refund_identity;
    json["alpha_htlc_redeem_identity"] = terms.alpha_htlc_redeem_identity;
    json["alpha_htlc_refund_identity"] = terms.alpha_htlc_refund_identity;
    json["beta_expiry"] = terms.beta_expiry;
    json["beta_timelock_duration_secs"] = terms.beta_timelock_duration_secs;
    json["beta_utc_time_secs"] = terms.beta_utc_time_secs;
    json["beta_wallet_redeem_identity"] = terms.beta_wallet_redeem_identity;
    json["beta_wallet_refund_identity"] = terms.beta_wallet_refund_identity;
    json["beta_htlc_redeem_identity"] = terms.beta_htlc_redeem_identity;
    json["beta_htlc_refund_identity"] = terms.beta_htlc_refund_identity;
    json["secret_hash"] = terms.secret_hash;
    if (!terms.secret_plain.empty())
        json["secret_plain"] = terms.secret_plain;
}

void ReadJson(const common::JsonReader& in, Communication& terms)
{
    if (!in.IsObject())
        return;
    in.Read("alpha_expiry", terms.alpha_expiry);
    in.Read("alpha_timelock_duration_secs", terms.alpha_timelock_duration_secs);
    in.Read("alpha_utc_time_secs", terms.alpha_utc_time_secs);
    in.Read("alpha_wallet_redeem_identity", terms.alpha_wallet_redeem_identity);
    in.Read("alpha_wallet_refund_identity", terms.alpha_wallet_refund_identity);
    in.Read("alpha_htlc_redeem_identity", terms.alpha_htlc_redeem_identity);
    in.Read("alpha_htlc_refund_identity", terms.alpha_htlc_refund_identity);
    in.Read("beta_expiry", terms.beta_expiry);
    in.Read("beta_timelock_duration_secs", terms.beta_timelock_duration_secs);
    in.Read("beta_utc_time_secs", terms.beta_utc_time_secs);
    in.Read("beta_wallet_redeem_identity", terms.beta_wallet_redeem_identity);
    in.Read("beta_wallet_refund_identity", terms.beta_wallet_refund_identity);
    in.Read("beta_htlc_redeem_identity", terms.beta_htlc_redeem_identity);
    in.Read("beta_htlc_refund_identity", terms.beta_htlc_refund_identity);
    in.Read("secret_hash", terms.secret_hash);
    // Written only once the secret is known.
    in.ReadOptional("secret_plain", terms.secret_plain);
}

void from_json(const nlohmann::json& json, Communication& terms)
{
    common::ReadLeniently(json, terms);
}

} // namespace kalvren::peertopeer
