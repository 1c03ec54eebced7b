/*
 * Guards the JSON form in which a swap is stored, in both directions. GoldenSwap and the golden
 * JSON file describe one swap independently, so reading and writing are each held against a fixed
 * reference. Two ways of reading are told apart: from_json is lenient, fills the swap it is given
 * and raises the JSON library's exceptions, whereas ReadSwapDocument and ParseSwapDocument insist
 * on complete, in-range members and answer a bad document with an empty optional.
 * FindSwapDocumentFault gives the reason for such a refusal, led by the member's path.
 */
#include "swaps/SwapDocument.h"

#include "SwapSamples.h"
#include "support/BuildPaths.h"

#include <QFile>

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace swap_document_test {

using namespace kalvren::peertopeer;
using kalvren::test::GoldenSwap;
using nlohmann::json;

// A file that cannot be opened is reported but does not stop the caller: gtest's ASSERT macros
// need a void function, so the text simply comes back empty. Trimming drops the line end a text
// file usually has, which WriteSwapDocument does not produce and the byte comparison would trip
// over.
std::string GoldenText()
{
    QFile file(kalvren::test::SourcePath(QStringLiteral("tests/core/swaps/data/golden-swap.json")));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll().trimmed().toStdString();
}

// Parses afresh on each call, so a caller may damage its document without touching another's.
// Empty text from a failed read makes parse throw.
json GoldenJson()
{
    return json::parse(GoldenText());
}

TEST(SwapDocumentTest, GoldenDocumentReadsIntoTheExpectedSwapAndWritesBackByteForByte)
{
    const std::string text = GoldenText();
    const auto swap = ParseSwapDocument(text, kalvren::log::Database);
    ASSERT_TRUE(swap);
    EXPECT_TRUE(*swap == GoldenSwap());

    // A few members checked on their own, so that a fault in the sample cannot hide one here.
    EXPECT_EQ(swap->GetStateString(), "Fund succeed");
    EXPECT_EQ(std::get<BlockchainState::BtcLikeHtlcLocation>(swap->alpha_blockchain_state.htlc_location).vout, 1);
    EXPECT_EQ(std::get<BlockchainState::EthLikeHtlcLocation>(swap->beta_blockchain_state.htlc_location).deploy_txid,
        swap->beta_blockchain_state.fund.tx);
    EXPECT_FALSE(swap->alpha_htlc_construction_data.amount);
    EXPECT_EQ(swap->beta_htlc_construction_data.amount, QString("0.5"));
    EXPECT_EQ(swap->trading_pair.second.code, "ETH");
    ASSERT_EQ(swap->logs.size(), 2u);
    EXPECT_EQ(swap->logs[1].GetLog(), QString::fromUtf8("BTC fund succeed \u2013 3 confirmations"));
    // The last three digits, 456, are milliseconds; a format with whole seconds would lose them.
    EXPECT_EQ(swap->logs[1].GetTimestamp().toMSecsSinceEpoch(), 1700001900456);
    ASSERT_EQ(swap->send_queue.Size(), 1);
    EXPECT_EQ(swap->send_queue.Head().message_data().message_id(), "{7d3c0a51-0e3a-4bde-9a61-2f1a9c44b7e0}");
    EXPECT_EQ(swap->send_queue.Head().message_data().swap_data().action(), protocol::fund_exec_action);
    EXPECT_TRUE(swap->GetAllowRedeemPermission("beta"));

    // Comparing text rather than parsed JSON also fixes number formats, escaping and spacing.
    // Member order is stable because the library's default object type sorts its keys.
    EXPECT_EQ(WriteSwapDocument(*swap), text);
}

TEST(SwapDocumentTest, DefaultRecordWritesEighteenMembersAndReadsBackEqual)
{
    const Swap fresh;
    const json written = fresh;
    EXPECT_EQ(written.size(), 18u);
    EXPECT_EQ(written["trading_pair"], json::parse(R"([{"code":"null"},{"code":"null"}])"));
    EXPECT_EQ(written["send_queue"], json::parse(R"({"queue":""})"));
    // An untouched chain state uses the BTC form; its unset vout is left out instead of being
    // written as null, unlike transaction_data below, which is kept as null.
    EXPECT_EQ(written["alpha_blockchain_state"]["htlc_location"],
        json::parse(R"({"BtcLikeHtlcLocation":{"htlc_address":"","txid":""}})"));
    EXPECT_TRUE(written["transaction_data"].is_null());
    // Even a blank record must satisfy the strict reader: "null" is accepted as a currency code,
    // though an unknown code is refused further down.
    const auto read = ReadSwapDocument(written, kalvren::log::Database);
    ASSERT_TRUE(read);
    EXPECT_TRUE(*read == fresh);

    // Anything but an object reads nothing.
    for (const char* notADocument : { "{}", "[]", "null", "\"swap\"" }) {
        Swap swap;
        from_json(json::parse(notADocument), swap);
        EXPECT_TRUE(swap == fresh) << notADocument;
    }
}

TEST(SwapDocumentTest, BlockchainStatesOfBothKindsSurviveWritingAndReading)
{
    using Btc = BlockchainState::BtcLikeHtlcLocation;
    using Eth = BlockchainState::EthLikeHtlcLocation;
    // Contains pairs that a careless format would merge: vout 0 and an unset vout, an empty
    // deploy_txid and an unset one. Each must come back as it was.
    const BlockchainState::HtlcLocation locations[] = {
        Btc { "aa", "tb1q", 0 },
        Btc { "aa", "tb1q", std::nullopt },
        Eth { std::string("0xd"), "0xf", "0xc" },
        Eth { std::nullopt, "0xf", "0xc" },
        Eth { std::string(), "", "" },
    };
    for (const auto& location : locations) {
        BlockchainState state;
        // The values are spread over the four steps and over different members, so a mix-up
        // between steps would show. The -1 shows that negative counts survive too.
        state.refund.tx = "rf";
        state.refund.tx_conf = -1;
        state.redeem.tx_try_count = 9;
        state.fund.tx_conf_time = 1700000000;
        state.deploy.verified = true;
        state.htlc_location = location;
        const json written = state;
        // Four steps with six keys each, plus the location: 4 * 6 + 1 = 25.
        EXPECT_EQ(written.size(), 25u);
        EXPECT_TRUE(written.get<BlockchainState>() == state) << written.dump();
    }
    EXPECT_FALSE(json(Btc { "aa", "tb1q", std::nullopt }).contains("vout"));
    EXPECT_FALSE(json(Eth { std::nullopt, "0xf", "0xc" }).contains("deploy_txid"));
}

// Stored records and the peer's swap data carry each step's six keys; a value of its own under
// every key shows each one lands in its own step and member, and is written back under it.
TEST(SwapDocumentTest, EveryStepKeyReadsIntoItsOwnStepMemberAndWritesBackUnchanged)
{
    // The last two digits encode the place: the tens give the step (1 deploy, 2 fund, 3 redeem, 4
    // refund) and the units the member (1 time, 2 confirmation time, 3 confirmations, 4 tries). So
    // 23 belongs to fund_tx_conf and 1700000042 to refund_tx_conf_time. The keys stand in sorted
    // order without spaces, which the comparison with dump() at the end relies on.
    const std::string stored = R"({"deploy_tx":"deploy-tx","deploy_tx_conf":13,"deploy_tx_conf_time":1700000012,)"
                               R"("deploy_tx_time":1700000011,"deploy_tx_try_count":14,"deploy_verified":true,)"
                               R"("fund_tx":"fund-tx","fund_tx_conf":23,"fund_tx_conf_time":1700000022,)"
                               R"("fund_tx_time":1700000021,"fund_tx_try_count":24,"fund_verified":false,)"
                               R"("htlc_location":{"EthLikeHtlcLocation":{"fund_txid":"fund-tx","htlc_address":"0xc"}},)"
                               R"("redeem_tx":"redeem-tx","redeem_tx_conf":33,"redeem_tx_conf_time":1700000032,)"
                               R"("redeem_tx_time":1700000031,"redeem_tx_try_count":34,"redeem_verified":true,)"
                               R"("refund_tx":"refund-tx","refund_tx_conf":43,"refund_tx_conf_time":1700000042,)"
                               R"("refund_tx_time":1700000041,"refund_tx_try_count":44,"refund_verified":false})";
    const auto state = json::parse(stored).get<BlockchainState>();

    const struct {
        const char* name;
        StepProgress BlockchainState::*step;
        StepProgress expected; // tx, tx_time, tx_conf_time, tx_conf, tx_try_count, verified
    } steps[] = {
        { "deploy", &BlockchainState::deploy, { "deploy-tx", 1700000011, 1700000012, 13, 14, true } },
        { "fund", &BlockchainState::fund, { "fund-tx", 1700000021, 1700000022, 23, 24, false } },
        { "redeem", &BlockchainState::redeem, { "redeem-tx", 1700000031, 1700000032, 33, 34, true } },
        { "refund", &BlockchainState::refund, { "refund-tx", 1700000041, 1700000042, 43, 44, false } },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // The dot binds tighter than .*, so this reads as state.*(step.step).
        const StepProgress& read = state.*step.step;
        EXPECT_EQ(read.tx, step.expected.tx);
        EXPECT_EQ(read.tx_time, step.expected.tx_time);
        EXPECT_EQ(read.tx_conf_time, step.expected.tx_conf_time);
        EXPECT_EQ(read.tx_conf, step.expected.tx_conf);
        EXPECT_EQ(read.tx_try_count, step.expected.tx_try_count);
        EXPECT_EQ(read.verified, step.expected.verified);
    }
    EXPECT_EQ(json(state).dump(), stored);
}

TEST(SwapDocumentTest, ReadsTheLenientFormsTheStoredFormatAllows)
{
    Swap swap;
    // A repeated action collapses, and of two entries with the same key the first wins: 3 is kept
    // once and 7 is dropped with the second entry. Writing gives the sorted form [[2, [3, 5]]].
    from_json(json::parse(R"({"processed_actions": [[2, [5, 3, 3]], [2, [7]]]})"), swap);
    EXPECT_EQ(swap.processed_actions,
        (Swap::ProcessedActions { { 2, { protocol::deploy_verify_action, protocol::fund_verify_action } } }));
    EXPECT_EQ(json(swap)["processed_actions"], json::parse("[[2, [3, 5]]]"));

    // Set beforehand so that the reset is visible: a value that is no object replaces the data
    // with defaults here, where the strict reader refuses the document.
    swap.alpha_htlc_construction_data.lock_time = "00";
    from_json(json::parse(R"({"alpha_htlc_construction_data": "text"})"), swap);
    EXPECT_TRUE(swap.alpha_htlc_construction_data == kalvren::core::api::HtlcConstructionData());

    // The document without logs keeps the entry, and an empty array removes it; absence and
    // emptiness are different instructions. Reusing a swap for a second document therefore carries
    // old members over.
    swap.logs.emplace_back();
    from_json(json::parse(R"({"role": 2})"), swap);
    EXPECT_EQ(swap.logs.size(), 1u);
    from_json(json::parse(R"({"logs": []})"), swap);
    EXPECT_TRUE(swap.logs.empty());

    // Missing keys in a location become an unset deploy_txid and an empty address. The strict
    // reader insists on the address.
    BlockchainState state;
    from_json(json::parse(R"({"htlc_location": {"EthLikeHtlcLocation": {"fund_txid": "0xf"}}})"), state);
    EXPECT_TRUE(state.htlc_location == BlockchainState::HtlcLocation(BlockchainState::EthLikeHtlcLocation { std::nullopt, "0xf", "" }));
}

TEST(SwapDocumentTest, MalformedMembersRaiseTheJsonLibrarysErrors)
{
    struct Case {
        const char* document;
        int id;
        const char* what;
    };
    // Errors 302 and 401 are the library's wrong type and out of range index, and 207 comes from
    // asking an array's iterator for a key. A location object that is empty or names an unknown
    // kind is reported as 302 too, with a text naming the two kinds that are accepted.
    const Case cases[] = {
        { R"({"trading_pair": {"code": "BTC"}})", 302, "type must be array, but is object" },
        { R"({"trading_pair": [{"code": "BTC"}]})", 401, "array index 1 is out of range" },
        { R"({"processed_actions": [[2]]})", 401, "array index 1 is out of range" },
        { R"({"processed_actions": [[2, 5]]})", 302, "type must be array, but is number" },
        { R"({"role": "1"})", 302, "type must be number, but is string" },
        { R"({"error_state": 0})", 302, "type must be boolean, but is number" },
        { R"({"alpha_contract": 1})", 302, "type must be string, but is number" },
        { R"({"logs": {}})", 302, "type must be array, but is object" },
        { R"({"alpha_blockchain_state": {"fund_verified": "yes"}})", 302, "type must be boolean, but is string" },
        { R"({"alpha_blockchain_state": {"htlc_location": []}})", 207, "cannot use key() for non-object iterators" },
        { R"({"alpha_blockchain_state": {"htlc_location": {"BtcLikeHtlcLocation": {"vout": true}}}})", 302,
            "type must be number, but is boolean" },
        { R"({"alpha_blockchain_state": {"htlc_location": {}}})", 302, "BtcLikeHtlcLocation or EthLikeHtlcLocation" },
        { R"({"alpha_blockchain_state": {"htlc_location": {"Anything": {}}}})", 302, "BtcLikeHtlcLocation or EthLikeHtlcLocation" },
        { R"({"send_queue": {"queue": 5}})", 302, "type must be string, but is number" },
    };
    for (const auto& c : cases) {
        Swap swap;
        try {
            from_json(json::parse(c.document), swap);
            ADD_FAILURE() << "no error for " << c.document;
        } catch (const json::exception& error) {
            EXPECT_EQ(error.id, c.id) << c.document;
            EXPECT_NE(std::string(error.what()).find(c.what), std::string::npos) << error.what();
        }
    }
}

TEST(SwapDocumentTest, MalformedStoredDocumentsAreRefusedWithoutAnException)
{
    // `fault` is the start of the expected text: the path with dots and [index], a colon, then the
    // reason or the library's message.
    struct Case {
        const char* member; // a JSON pointer into the golden document
        std::optional<json> value; // nothing: the member is removed
        const char* fault;
    };
    // Numbers that do not fit are refused rather than narrowed: in 8 bits 257 would turn into 1,
    // in 32 bits 4294967296 into 0 and 4294967297 into 1, small values that hide the damage. An
    // integer must also be stored as one, so 5.0 and 1.7e9 are refused although they are whole
    // numbers.
    const Case cases[] = {
        { "/order", std::nullopt, "order: missing" },
        { "/logs", std::nullopt, "logs: missing" },
        { "/permissions_data", std::nullopt, "permissions_data: missing" },
        { "/role", json("1"), "role: [json.exception.type_error.302] type must be number, but is string" },
        { "/role", json(true), "role: [json.exception.type_error.302] type must be number, but is boolean" },
        { "/role", json(1.5), "role: not an integer" },
        { "/role", json(257), "role: out of range" },
        { "/role", json(3), "role: out of range" },
        { "/state", json(20), "state: out of range" },
        { "/state", json(-1), "state: out of range" },
        { "/error_state", json(0), "error_state: [json.exception.type_error.302] type must be boolean, but is number" },
        { "/order/id", json(42), "order: [json.exception.type_error.302] type must be string, but is number" },
        { "/order/maker/network_identity", std::nullopt, "order.maker.network_identity: missing" },
        { "/order/valid_until", json(0.5), "order.valid_until: not an integer" },
        { "/alpha_blockchain_state/fund_tx_conf", std::nullopt, "alpha_blockchain_state.fund_tx_conf: missing" },
        { "/alpha_blockchain_state/fund_tx_conf", json(4294967296ll), "alpha_blockchain_state.fund_tx_conf: out of range" },
        { "/beta_blockchain_state/fund_tx_time", json(1e30), "beta_blockchain_state.fund_tx_time: not an integer" },
        { "/beta_blockchain_state/htlc_location", json::object(), "beta_blockchain_state: " },
        { "/beta_blockchain_state/htlc_location/EthLikeHtlcLocation/htlc_address", std::nullopt,
            "beta_blockchain_state.htlc_location.EthLikeHtlcLocation.htlc_address: missing" },
        { "/communication/alpha_expiry", json("1700021600"), "communication: [json.exception.type_error.302]" },
        { "/communication/beta_utc_time_secs", std::nullopt, "communication.beta_utc_time_secs: missing" },
        { "/trading_pair", json::array({ json { { "code", "BTC" } } }), "trading_pair: [json.exception.out_of_range.401]" },
        { "/trading_pair/1/code", json("DOGE"), "trading_pair[1].code: unknown value" },
        { "/alpha_htlc_construction_data", json("text"), "alpha_htlc_construction_data: not an object" },
        { "/beta_htlc_construction_data/secret_hash", std::nullopt, "beta_htlc_construction_data.secret_hash: missing" },
        { "/processed_actions/0", json::array({ 1 }), "processed_actions: [json.exception.out_of_range.401]" },
        { "/processed_actions/0/0", json(4294967297ll), "processed_actions[0][0]: not a 32-bit integer" },
        { "/processed_actions/0/1/0", json(2.5), "processed_actions[0][1]: not an array of 32-bit integers" },
        { "/logs/0/timestamp", std::nullopt, "logs[0].timestamp: missing" },
        { "/logs/1/meta_data/data", json::array({ json::array({ "key" }) }), "logs: [json.exception.out_of_range.401]" },
        { "/logs/0/state", json("2"), "logs: [json.exception.type_error.302] type must be number, but is string" },
        { "/send_queue/queue", std::nullopt, "send_queue.queue: missing" },
        { "/send_queue", json("queue"), "send_queue: not an object" },
        // Beyond the signed 64-bit range, which a reader would wrap to a negative number.
        { "/order/valid_until", json(std::numeric_limits<std::uint64_t>::max()), "order.valid_until: out of range" },
        { "/alpha_blockchain_state/fund_tx_conf", json(std::numeric_limits<std::uint64_t>::max()),
            "alpha_blockchain_state.fund_tx_conf: out of range" },
        { "/logs/0/timestamp", json(std::uint64_t(1) << 63), "logs[0].timestamp: out of range" },
        { "/state", json(std::numeric_limits<std::uint64_t>::max()), "state: out of range" },
        // Every kind of member, nested as deep as the document goes.
        { "/order/beta_asset/ledger/chain_id", json(5.0), "order.beta_asset.ledger.chain_id: not an integer" },
        { "/order/alpha_asset/ledger/name", std::nullopt, "order.alpha_asset.ledger.name: missing" },
        { "/order/taker/network_identity/type", json("tor"), "order.taker.network_identity.type: unknown value" },
        { "/order/taker/network_identity/type", json(2), "order.taker.network_identity.type: not a string" },
        { "/order/taker/id", std::nullopt, "order.taker.id: missing" },
        { "/alpha_blockchain_state/htlc_location/BtcLikeHtlcLocation/vout", json(1.0),
            "alpha_blockchain_state.htlc_location.BtcLikeHtlcLocation.vout: not an integer" },
        { "/alpha_blockchain_state/htlc_location/BtcLikeHtlcLocation", json("tx"),
            "alpha_blockchain_state.htlc_location.BtcLikeHtlcLocation: not an object" },
        { "/trading_pair/0", json("BTC"), "trading_pair[0]: not an object" },
        { "/trading_pair/0/code", std::nullopt, "trading_pair[0].code: missing" },
        { "/trading_pair/0/code", json("btc"), "trading_pair[0].code: unknown value" },
        { "/logs/1", json::array(), "logs[1]: not an object" },
        { "/logs/1/state", json(std::int64_t(1) << 31), "logs[1].state: out of range" },
        { "/logs/0/meta_data", json::array(), "logs[0].meta_data: not an object" },
        { "/logs/0/meta_data/data", std::nullopt, "logs[0].meta_data.data: missing" },
        { "/communication/alpha_expiry", json(1.7e9), "communication.alpha_expiry: not an integer" },
        // Texts a QString would not keep as they are.
        { "/alpha_htlc_construction_data/lock_time", json("\xef\xbb\xbf" "1"),
            "alpha_htlc_construction_data.lock_time: unknown value" },
        { "/logs/0/log", json("\xef\xbb\xbfSwap started"), "logs[0].log: unknown value" },
    };
    for (const auto& c : cases) {
        // A new copy for each case keeps the faults from adding up, so the one reported is the one
        // planted.
        json document = GoldenJson();
        const json::json_pointer member(c.member);
        // Removal goes through the parent, which erases the member by name. Every removed member
        // is an object key; erasing by name would throw on an array element.
        if (c.value)
            document[member] = *c.value;
        else
            document[member.parent_pointer()].erase(member.back());
        std::optional<Swap> swap;
        // Wrong values and missing members both have to end in an empty optional; an exception
        // must not reach whoever loads the swap.
        ASSERT_NO_THROW(swap = ReadSwapDocument(document, kalvren::log::Database)) << c.member;
        EXPECT_FALSE(swap) << c.member;
        const auto fault = FindSwapDocumentFault(document);
        ASSERT_TRUE(fault) << c.member;
        // rfind with position 0 matches only at the start of the text, so the path must come
        // first.
        EXPECT_EQ(fault->rfind(c.fault, 0), 0u) << c.member << ": " << *fault;
    }
    for (const char* notADocument : { "", "{", "[]", "null", "\"swap\"", "{\"order\": 1" })
        EXPECT_FALSE(ParseSwapDocument(notADocument, kalvren::log::Database)) << notADocument;
}

TEST(SwapDocumentTest, DocumentWithUnknownMembersOrAnUnreadableQueueStillLoads)
{
    json document = GoldenJson();
    document["future_member"] = { 1, 2 };
    document["order"]["taker"]["extra"] = "x";
    const auto withExtras = ReadSwapDocument(document, kalvren::log::Database);
    ASSERT_TRUE(withExtras);
    EXPECT_TRUE(*withExtras == GoldenSwap());

    // The funds stay protected by the time locks; losing the queued reports must not strand
    // the swap, so it loads with an empty queue (and a log line).
    document["send_queue"]["queue"] = "/w==";
    // The queue is still a string here, only one that cannot be read. A missing queue member or a
    // send_queue that is no object makes the document invalid, as listed in the test above.
    const auto withBadQueue = ReadSwapDocument(document, kalvren::log::Database);
    ASSERT_TRUE(withBadQueue);
    EXPECT_TRUE(withBadQueue->send_queue.IsEmpty());
}

TEST(SwapDocumentTest, TextsThatAreNotUtf8AreStoredWithReplacementCharacters)
{
    Swap swap = GoldenSwap();
    swap.alpha_contract = std::string("ab\xff\xfe", 4);
    // A first byte without its continuation, placed in the value of a metadata pair, so nested
    // texts are covered too.
    swap.logs[0].SetMetaData({ { { "tx hash", std::string("\xc3", 1) } } });
    std::string text;
    // By default the library's dump throws on invalid UTF-8, which would leave the swap unwritten;
    // the writer must replace such bytes.
    ASSERT_NO_THROW(text = WriteSwapDocument(swap));
    const auto read = ParseSwapDocument(text, kalvren::log::Database);
    ASSERT_TRUE(read);
    // Each bad byte becomes one replacement character of three bytes, so two bytes turn into six.
    // The original bytes are lost: the swap read back no longer equals the one written.
    EXPECT_EQ(read->alpha_contract, "ab\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(read->logs[0].GetMetaData().data[0].second, "\xef\xbf\xbd");
}

} // namespace swap_document_test
