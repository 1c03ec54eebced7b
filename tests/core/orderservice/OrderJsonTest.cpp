/*
 * Pins down how orders and their parts are written to JSON, read back, and carried in a QVariant.
 * The ExpectSame helpers compare member by member, so a failure points at the member that differs
 * and does not depend on the order's own equality. ReadInto() reads over an order that already
 * holds values, which shows what the reader keeps and what it resets. The reader tested here is
 * lenient about absent members and number kinds, but throws on a member of the wrong type.
 */
#include "orderservice/Order.h"

#include <QVariant>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace order_json_test {

using namespace kalvren::orderservice::order;
using kalvren::orderservice::network_identity::NetworkIdentity;
using kalvren::orderservice::network_identity::NetworkIdentityType;
using nlohmann::json;

void ExpectSameIdentity(const NetworkIdentity& actual, const NetworkIdentity& expected)
{
    EXPECT_EQ(actual.type, expected.type);
    EXPECT_EQ(actual.id, expected.id);
}

void ExpectSameParticipant(const Participant& actual, const Participant& expected)
{
    EXPECT_EQ(actual.id, expected.id);
    ExpectSameIdentity(actual.network_identity, expected.network_identity);
}

void ExpectSameAsset(const Asset& actual, const Asset& expected)
{
    EXPECT_EQ(actual.ledger.name, expected.ledger.name);
    EXPECT_EQ(actual.ledger.network, expected.ledger.network);
    EXPECT_EQ(actual.ledger.chain_id, expected.ledger.chain_id);
    EXPECT_EQ(actual.name, expected.name);
    EXPECT_EQ(actual.nominal_amount, expected.nominal_amount);
}

// Compares the parts through the helpers above, and the taker's presence before its contents.
void ExpectSameOrder(const Order& actual, const Order& expected)
{
    EXPECT_EQ(actual.id, expected.id);
    EXPECT_EQ(actual.valid_until, expected.valid_until);
    EXPECT_EQ(actual.is_accepted, expected.is_accepted);
    EXPECT_EQ(actual.is_swapping, expected.is_swapping);
    ExpectSameAsset(actual.alpha_asset, expected.alpha_asset);
    ExpectSameAsset(actual.beta_asset, expected.beta_asset);
    ExpectSameParticipant(actual.maker, expected.maker);
    // Must be an ASSERT: it leaves this helper on a mismatch, before an empty actual taker could
    // be dereferenced below. The calling test still goes on.
    ASSERT_EQ(actual.taker.has_value(), expected.taker.has_value());
    if (expected.taker)
        ExpectSameParticipant(*actual.taker, *expected.taker);
}

// Mixes present and absent optionals: alpha's ledger has a network but no chain id, beta's a chain
// id but no network, and the taker is absent. The tests below rely on this split.
Order SampleOrder()
{
    Order order;
    order.id = "5f2b7c1e-order";
    // Negative, so that the round trip also shows the sign surviving.
    order.valid_until = -17;
    order.is_accepted = true;
    order.is_swapping = false;
    order.alpha_asset.ledger.name = "Bitcoin";
    order.alpha_asset.ledger.network = "regtest";
    order.alpha_asset.name = "BTC";
    order.alpha_asset.nominal_amount = "0.5";
    order.beta_asset.ledger.name = "Ethereum";
    order.beta_asset.ledger.chain_id = 1337;
    order.beta_asset.name = "ETH";
    order.beta_asset.nominal_amount = "7.25";
    order.maker.id = "{11111111-2222-3333-4444-555555555555}";
    order.maker.network_identity = { NetworkIdentityType::order_service, "{11111111-2222-3333-4444-555555555555}" };
    return order;
}

Participant SampleTaker()
{
    return { "{66666666-7777-8888-9999-000000000000}", { NetworkIdentityType::ipv4, "127.0.0.1:7000" } };
}

TEST(OrderJsonTest, DefaultOrderWritesPlaceholdersAndNoTaker)
{
    const json written = Order();
    // The keys stand in alphabetical order because nlohmann::json sorts the members of an object.
    // Unset texts are written as the string "null", not as a JSON null, while absent optionals
    // leave no key at all.
    const char* expected = R"({"alpha_asset":{"ledger":{"name":"null"},"name":"null","nominal_amount":"null"},)"
                           R"("beta_asset":{"ledger":{"name":"null"},"name":"null","nominal_amount":"null"},)"
                           R"("id":"null","is_accepted":false,"is_swapping":false,)"
                           R"("maker":{"id":"null","network_identity":{"id":"null","type":"empty"}},"valid_until":0})";
    EXPECT_EQ(written.dump(), expected);
}

TEST(OrderJsonTest, RoundTripsWithAndWithoutTaker)
{
    for (bool withTaker : { false, true }) {
        SCOPED_TRACE(withTaker ? "with taker" : "without taker");
        Order order = SampleOrder();
        if (withTaker)
            order.taker = SampleTaker();
        const json written = order;
        EXPECT_EQ(written.contains("taker"), withTaker);
        EXPECT_TRUE(written["valid_until"].is_number_integer());
        const std::string text = written.dump();
        // Reading from parsed text rather than from the value just written covers the number kinds
        // the parser picks: 1337 comes back as an unsigned number, -17 as a signed one.
        const auto read = json::parse(text).get<Order>();
        ExpectSameOrder(read, order);
        // Writing the read order again must give the same text, which would also show a key that
        // appeared or vanished on the way.
        EXPECT_EQ(json(read).dump(), text);
    }
}

TEST(OrderJsonTest, WritesLedgerOptionalsOnlyWhenPresent)
{
    const Order order = SampleOrder();
    EXPECT_EQ(json(order.alpha_asset.ledger).dump(), R"({"name":"Bitcoin","network":"regtest"})");
    EXPECT_EQ(json(order.beta_asset.ledger).dump(), R"({"chain_id":1337,"name":"Ethereum"})");
}

TEST(OrderJsonTest, IdentityTypeTexts)
{
    const std::pair<NetworkIdentityType, const char*> cases[] = {
        { NetworkIdentityType::empty, "empty" },
        { NetworkIdentityType::socks5, "socks5" },
        { NetworkIdentityType::order_service, "order_service" },
        { NetworkIdentityType::ipv4, "ipv4" },
        { NetworkIdentityType::ipv6, "ipv6" },
    };
    for (const auto& [type, text] : cases) {
        const json written = NetworkIdentity { type, "peer" };
        EXPECT_EQ(written, json({ { "id", "peer" }, { "type", text } }));
        EXPECT_EQ(written.get<NetworkIdentity>().type, type) << text;
    }
}

TEST(OrderJsonTest, IdentityTypesOutsideTheTable)
{
    // A value outside the enumeration is written as "empty", so the writer does not fail on it.
    EXPECT_EQ(json(NetworkIdentity { static_cast<NetworkIdentityType>(7), "x" })["type"], "empty");
    // Names are matched with their case, so "IPV6" is not "ipv6". Texts without a match, and even
    // a number or null, read as the empty type without an error, and the id beside them is still
    // read.
    for (const char* type : { R"("IPV6")", R"("Order_Service")", "1", "null", R"("")" }) {
        const auto read = json::parse(std::string(R"({"id":"x","type":)") + type + "}").get<NetworkIdentity>();
        EXPECT_EQ(read.type, NetworkIdentityType::empty) << type;
        EXPECT_EQ(read.id, "x");
    }
}

// Reads `text` into a copy of `start` and returns the result.
Order ReadInto(Order start, const char* text)
{
    // The start order is passed by value, so the caller's order stays as it was and can serve as
    // the expected value.
    from_json(json::parse(text), start);
    return start;
}

TEST(OrderJsonTest, ReaderKeepsAbsentTopLevelMembersAndResetsNestedOnes)
{
    Order withTaker = SampleOrder();
    withTaker.taker = SampleTaker();

    ExpectSameOrder(ReadInto(Order(), "{}"), Order());
    // A document that is not an object changes nothing in the target, and neither do unknown keys
    // in the next check.
    for (const char* notAnObject : { "[1,2]", R"("order")", "null", "5" })
        ExpectSameOrder(ReadInto(withTaker, notAnObject), withTaker);
    ExpectSameOrder(ReadInto(withTaker, R"({"unknown":[1],"extra":{"id":5}})"), withTaker);

    // Without "taker" the taker stays.
    Order read = ReadInto(withTaker, R"({"id":"other"})");
    EXPECT_EQ(read.id, "other");
    ASSERT_TRUE(read.taker);
    EXPECT_EQ(read.taker->id, SampleTaker().id);

    // A maker object with only an id gets a default identity.
    read = ReadInto(withTaker, R"({"maker":{"id":"m"}})");
    EXPECT_EQ(read.maker.id, "m");
    // The sample maker had an order_service identity; it is replaced, not kept, because a nested
    // record is read into a fresh one.
    ExpectSameIdentity(read.maker.network_identity, NetworkIdentity());

    // A null taker makes a default taker present.
    read = ReadInto(SampleOrder(), R"({"taker":null})");
    ASSERT_TRUE(read.taker);
    ExpectSameParticipant(*read.taker, Participant());

    // An asset that is not an object resets the asset to its default.
    for (const char* asset : { "5", R"("BTC")", "null" }) {
        read = ReadInto(withTaker, (std::string(R"({"alpha_asset":)") + asset + "}").c_str());
        ExpectSameAsset(read.alpha_asset, Asset());
        // The document does not name the beta asset, so the reset must not reach it.
        ExpectSameAsset(read.beta_asset, withTaker.beta_asset);
    }

    // A ledger without its optionals loses the ones the target held.
    read = ReadInto(withTaker, R"({"beta_asset":{"name":"ETH"}})");
    EXPECT_EQ(read.beta_asset.name, "ETH");
    // The sample's chain id 1337 and amount "7.25" are both gone: apart from the name, the asset
    // equals a default one.
    ExpectSameAsset(read.beta_asset, [] {
        Asset asset;
        asset.name = "ETH";
        return asset;
    }());
}

TEST(OrderJsonTest, ReaderTakesAnyNumberForIntegers)
{
    struct Case {
        const char* text;
        std::int64_t validUntil;
    };
    // Fractions are cut towards zero, so -3.7 gives -3 and not -4. Numbers beyond the 64-bit range
    // stop at its ends; converting such a double directly is undefined in C++. The value
    // -9000000000 would not fit in 32 bits.
    const Case cases[] = {
        { R"({"valid_until":12.9})", 12 },
        { R"({"valid_until":-3.7})", -3 },
        { R"({"valid_until":-9000000000})", -9000000000 },
        { R"({"valid_until":1e300})", INT64_MAX },
        { R"({"valid_until":-1e300})", INT64_MIN },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadInto(Order(), c.text).valid_until, c.validUntil) << c.text;

    const auto ledger = json::parse(R"({"name":"Ethereum","chain_id":5})").get<Ledger>();
    EXPECT_EQ(ledger.chain_id, 5);
    EXPECT_EQ(json::parse(R"({"chain_id":5.5})").get<Ledger>().chain_id, 5);
    EXPECT_FALSE(ledger.network);
}

TEST(OrderJsonTest, WrongTypedMemberThrowsAndKeepsWhatWasRead)
{
    struct Case {
        const char* text;
        const char* message;
    };
    // Apart from the first, the cases carry a good id next to the bad member, to show how far the
    // reader got before it threw.
    const Case cases[] = {
        { R"({"id":5})", "type must be string, but is number" },
        { R"({"id":"kept","valid_until":"soon"})", "type must be number, but is string" },
        { R"({"id":"kept","is_accepted":"yes"})", "type must be boolean, but is string" },
        { R"({"id":"kept","maker":{"id":7}})", "type must be string, but is number" },
        { R"({"id":"kept","alpha_asset":{"ledger":{"chain_id":"1"}}})", "type must be number, but is string" },
    };
    for (const auto& c : cases) {
        Order order = SampleOrder();
        try {
            from_json(json::parse(c.text), order);
            // Reached when the read returned normally, which is the failure here.
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const json::type_error& error) {
            // 302 is nlohmann::json's error number for a value of the wrong type.
            EXPECT_EQ(error.id, 302);
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
        // The id is read before the other members, whatever their place in the text, so "kept" is
        // already in the order when a later member throws. In the first case the id itself is bad
        // and the sample's id stays.
        const bool idReadFirst = std::string(c.text).find("\"kept\"") != std::string::npos;
        EXPECT_EQ(order.id, idReadFirst ? "kept" : SampleOrder().id) << c.text;
        // The nested record being read is discarded whole.
        ExpectSameParticipant(order.maker, SampleOrder().maker);
        ExpectSameAsset(order.alpha_asset, SampleOrder().alpha_asset);
    }
}

TEST(OrderJsonTest, OrdersTravelInVariantsAsCopies)
{
    Order order = SampleOrder();
    order.taker = SampleTaker();
    const Order expected = order;
    const QVariant one = QVariant::fromValue(order);
    const QVariant many = QVariant::fromValue(Orders { order, SampleOrder() });
    // Changing the original after the variants were made must not show in them: the first still
    // holds its taker.
    order.taker.reset();
    ExpectSameOrder(one.value<Order>(), expected);
    const auto list = many.value<Orders>();
    ASSERT_EQ(list.size(), 2u);
    ExpectSameOrder(list[0], expected);
    EXPECT_FALSE(list[1].taker);
}

} // namespace order_json_test
