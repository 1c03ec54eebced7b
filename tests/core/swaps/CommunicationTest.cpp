/*
 * Pins down how the agreed terms of a swap are checked, compared and turned into JSON. The tests
 * start from the complete terms of the samples, change one thing and watch the result, so a
 * failure points at a single field. The plain secret gets special treatment: validity does not
 * depend on it and the JSON form leaves it out when empty, yet equality counts it. Reading JSON
 * merges into an existing object instead of replacing it.
 */
#include "swaps/Communication.h"

#include "SwapSamples.h"

#include <gtest/gtest.h>

#include <functional>

namespace communication_test {

using kalvren::peertopeer::Communication;
using kalvren::test::CompleteTerms;
using nlohmann::json;

TEST(CommunicationTest, ValidNeedsEveryTermButTheSecret)
{
    EXPECT_FALSE(Communication().Valid());
    Communication withoutSecret = CompleteTerms();
    withoutSecret.secret_plain.clear();
    EXPECT_TRUE(withoutSecret.Valid());

    using Break = std::function<void(Communication&)>;
    // Each entry spoils one field, with 0 or a negative number for times and an empty text for the
    // rest. Together they cover the fifteen fields that Valid() needs, so a new required term
    // wants a new entry here.
    const std::pair<const char*, Break> breaks[] = {
        { "alpha expiry 0", [](Communication& t) { t.alpha_expiry = 0; } },
        { "alpha duration negative", [](Communication& t) { t.alpha_timelock_duration_secs = -1; } },
        { "alpha clock 0", [](Communication& t) { t.alpha_utc_time_secs = 0; } },
        { "alpha wallet redeem", [](Communication& t) { t.alpha_wallet_redeem_identity.clear(); } },
        { "alpha wallet refund", [](Communication& t) { t.alpha_wallet_refund_identity.clear(); } },
        { "alpha htlc redeem", [](Communication& t) { t.alpha_htlc_redeem_identity.clear(); } },
        { "alpha htlc refund", [](Communication& t) { t.alpha_htlc_refund_identity.clear(); } },
        { "beta expiry negative", [](Communication& t) { t.beta_expiry = -5; } },
        { "beta duration 0", [](Communication& t) { t.beta_timelock_duration_secs = 0; } },
        { "beta clock 0", [](Communication& t) { t.beta_utc_time_secs = 0; } },
        { "beta wallet redeem", [](Communication& t) { t.beta_wallet_redeem_identity.clear(); } },
        { "beta wallet refund", [](Communication& t) { t.beta_wallet_refund_identity.clear(); } },
        { "beta htlc redeem", [](Communication& t) { t.beta_htlc_redeem_identity.clear(); } },
        { "beta htlc refund", [](Communication& t) { t.beta_htlc_refund_identity.clear(); } },
        { "secret hash", [](Communication& t) { t.secret_hash.clear(); } },
    };
    for (const auto& [what, breakTerms] : breaks) {
        // A fresh copy for each round keeps the breaks from adding up; otherwise every round after
        // the first would pass because of an earlier break.
        Communication terms = CompleteTerms();
        breakTerms(terms);
        EXPECT_FALSE(terms.Valid()) << what;
        EXPECT_FALSE(terms == CompleteTerms()) << what;
    }
    // The secret is no part of validity but is part of equality, so one changed character must
    // make the terms differ.
    Communication otherSecret = CompleteTerms();
    otherSecret.secret_plain[0] = '1';
    EXPECT_TRUE(otherSecret != CompleteTerms());
}

TEST(CommunicationTest, JsonForm)
{
    Communication withoutSecret = CompleteTerms();
    withoutSecret.secret_plain.clear();
    const json written = withoutSecret;
    // Seven terms for each side plus the secret hash make 15 keys; the plain secret is the
    // sixteenth, written only when it is set.
    EXPECT_EQ(written.size(), 15u);
    EXPECT_FALSE(written.contains("secret_plain"));
    EXPECT_EQ(json(CompleteTerms()).size(), 16u);
    EXPECT_TRUE(json(CompleteTerms()).get<Communication>() == CompleteTerms());

    // An absent key keeps the field, the secret included.
    Communication kept = CompleteTerms();
    from_json(json { { "alpha_expiry", 5 } }, kept);
    EXPECT_EQ(kept.alpha_expiry, 5);
    EXPECT_EQ(kept.alpha_timelock_duration_secs, 21600);
    EXPECT_EQ(kept.secret_plain, CompleteTerms().secret_plain);

    // JSON that is no object is ignored without an exception and leaves the terms as they were.
    for (const char* notAnObject : { "[]", "\"terms\"", "null" }) {
        Communication terms = CompleteTerms();
        from_json(json::parse(notAnObject), terms);
        EXPECT_TRUE(terms == CompleteTerms()) << notAnObject;
    }
    Communication terms;
    // A key that is present with the wrong type throws: digits in a text are not converted to a
    // number, nor a number to a text.
    EXPECT_THROW(from_json(json { { "alpha_expiry", "1700000000" } }, terms), json::type_error);
    EXPECT_THROW(from_json(json { { "secret_hash", 1 } }, terms), json::type_error);
}

} // namespace communication_test
