/*
 * Checks how three kinds of history element pass between explorer JSON and their text members. One
 * template reads an object with a different value for each key, writes it back and compares, then
 * repeats the reading with each key left out in turn. The other tests cover default elements,
 * unknown keys, input that is not an object and values that are not texts. The key lists drive the
 * template, so a key added to an element has to be added to its list as well.
 */
#include "ethereum/EthHistoryElementVariant.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <set>

namespace history_elements_test {

using kalvren::etherscan::erc20_history::Erc20HistoryElement;
using kalvren::etherscan::eth_history::EthHistoryElement;
using kalvren::etherscan::eth_internal_history::EthInternalHistoryElement;
using nlohmann::json;

// The explorer's keys of each element, in the order of its members.
const std::vector<std::string> kEthKeys = { "blockNumber", "blockHash", "timeStamp", "hash", "nonce",
    "transactionIndex", "from", "to", "value", "gas", "gasPrice", "input", "contractAddress", "cumulativeGasUsed",
    "isError", "txreceipt_status", "gasUsed", "confirmations" };
const std::vector<std::string> kInternalKeys = { "blockNumber", "timeStamp", "hash", "from", "to", "value",
    "contractAddress", "input", "type", "gas", "gasUsed", "traceId", "isError", "errCode" };
const std::vector<std::string> kErc20Keys = { "blockNumber", "timeStamp", "hash", "nonce", "blockHash", "from",
    "contractAddress", "to", "value", "tokenName", "tokenSymbol", "tokenDecimal", "transactionIndex", "gas",
    "gasPrice", "gasUsed", "cumulativeGasUsed", "input", "confirmations" };

// An explorer object whose every value differs, so that a swapped member shows.
json DistinctObject(const std::vector<std::string>& keys)
{
    json object = json::object();
    for (const auto& key : keys)
        object[key] = "value of " + key;
    return object;
}

// Element needs a default constructor, equality and both JSON conversions. A missing key is not an
// error: without "hash", the element must write "hash" as "" and the other values unchanged.
template <typename Element> void ExpectEveryKeyReadAndWritten(const std::vector<std::string>& keys)
{
    const json explorer = DistinctObject(keys);
    const Element element = explorer.get<Element>();
    const json written = element;
    EXPECT_EQ(written, explorer);
    EXPECT_EQ(written.get<Element>(), element);

    // Each key lands in its own member: dropping one key changes exactly that member to empty.
    for (const auto& key : keys) {
        // A fresh copy for each round keeps exactly one key missing; erasing from a shared object
        // would pile up the gaps.
        json partial = explorer;
        partial.erase(key);
        json expected = explorer;
        expected[key] = "";
        EXPECT_EQ(json(partial.get<Element>()), expected) << key;
    }
}

TEST(HistoryElementsTest, EveryExplorerKeyIsReadIntoItsMemberAndWrittenBack)
{
    ExpectEveryKeyReadAndWritten<EthHistoryElement>(kEthKeys);
    ExpectEveryKeyReadAndWritten<EthInternalHistoryElement>(kInternalKeys);
    ExpectEveryKeyReadAndWritten<Erc20HistoryElement>(kErc20Keys);
}

TEST(HistoryElementsTest, DefaultElementsWriteEveryKeyAsAnEmptyTextInKeyOrder)
{
    const json internal = EthInternalHistoryElement();
    // The sizes 14, 18 and 19 are the lengths of the key lists above and change together with
    // them.
    EXPECT_EQ(internal.size(), 14u);
    for (const auto& [key, value] : internal.items())
        EXPECT_EQ(value, "") << key;
    EXPECT_EQ(json(EthHistoryElement()).size(), 18u);
    EXPECT_EQ(json(Erc20HistoryElement()).size(), 19u);
    // rfind with position 0 can only match at the start, so this is a prefix test. The library's
    // default object sorts its keys, which puts contractAddress right after blockNumber whatever
    // the order of the members.
    EXPECT_EQ(internal.dump().rfind(R"({"blockNumber":"","contractAddress":"","errCode":"","from":"",)", 0), 0u);
}

TEST(HistoryElementsTest, UnknownKeysAreIgnoredAndNonObjectsReadNothing)
{
    // functionName holds a number, yet nothing is raised: the type of a value matters only for
    // keys the element knows.
    const auto element = json::parse(R"({"hash": "0xab", "methodId": "0x", "functionName": 3})").get<EthHistoryElement>();
    EXPECT_EQ(element.hash, "0xab");
    EXPECT_EQ(element.isError, "");

    Erc20HistoryElement untouched;
    untouched.hash = "kept";
    // from_json is called directly on a filled element, because get would start from a new one and
    // could not show that the old hash survives.
    from_json(json("text"), untouched);
    from_json(json(), untouched);
    EXPECT_EQ(untouched.hash, "kept");
}

TEST(HistoryElementsTest, ANonStringValueRaisesTheStringTypeError)
{
    try {
        json::parse(R"({"hash": "0xab", "isError": 0})").get<EthHistoryElement>();
        // Reached only when the conversion returned, so a missing exception cannot pass unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const json::type_error& error) {
        EXPECT_EQ(error.id, 302);
        // The whole text is compared, so a change in the library's wording fails here even when
        // the behaviour stays the same.
        EXPECT_EQ(std::string(error.what()), "[json.exception.type_error.302] type must be string, but is number");
    }
    // A key that is present with null is not treated like a missing one: it raises instead of
    // reading as empty.
    EXPECT_THROW(json::parse(R"({"value": null})").get<Erc20HistoryElement>(), json::type_error);
    EXPECT_THROW(json::parse(R"({"traceId": ["0"]})").get<EthInternalHistoryElement>(), json::type_error);
}

TEST(HistoryElementsTest, VariantKindTextsAreDistinctAndFollowTheAlternatives)
{
    using kalvren::etherscan::EthHistoryElementVariant;
    EXPECT_STREQ(kalvren::etherscan::kEthHistoryKind, "eth");
    EXPECT_STREQ(kalvren::etherscan::kEthInternalHistoryKind, "eth-internal");
    EXPECT_STREQ(kalvren::etherscan::kErc20HistoryKind, "erc20");
    // These pin positions in the variant, so moving either alternative fails here.
    EXPECT_EQ(EthHistoryElementVariant(EthInternalHistoryElement()).index(), 1u);
    EXPECT_EQ(EthHistoryElementVariant(Erc20HistoryElement()).index(), 2u);
}

} // namespace history_elements_test
