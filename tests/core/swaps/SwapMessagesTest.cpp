/*
 * Checks the messages two swaps exchange, and the packed payload of the data message, from the
 * writing and the reading side. HonestMessages plays a taker and a maker through the handshake and
 * adds data messages of a golden swap; the first test parses that list again in C++ and, where the
 * tools are installed, in Python. The other tests take the data payload apart: Inflate undoes its
 * base64 and compression so that the JSON can be compared or damaged, and GetSwapFromSwapData has
 * to read the good text and refuse each damaged one.
 */
#include "HtlcAccounts.h"
#include "SwapSamples.h"

#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/PythonProtobuf.h"

#include <QByteArray>

#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>

#include <gtest/gtest.h>

#include <memory>

namespace swap_messages_test {

namespace protocol = kalvren::peertopeer::protocol;
using google::protobuf::Message;
using kalvren::peertopeer::Swap;
using nlohmann::json;

// The messages an honest pair of swaps writes, from the handshake to a data report.
std::vector<std::unique_ptr<Message>> HonestMessages()
{
    kalvren::test::ManualClock clock(kalvren::test::kCreated);
    const kalvren::test::HtlcAccounts accounts;
    auto taker = *Swap::Create(kalvren::test::AcceptedOrder(), kalvren::test::TakerIdentities(), Swap::Role::Taker);
    auto maker = *Swap::Create(kalvren::test::AcceptedOrder(), kalvren::test::MakerIdentities(), Swap::Role::Maker);
    std::vector<std::unique_ptr<Message>> messages;
    const auto request = taker.CreateSwapRequest();
    messages.push_back(std::make_unique<protocol::SwapRequest>(request));
    // The maker handles the request before it writes its accept, as in a real handshake. EXPECT is
    // needed here: ASSERT contains a plain return, which does not compile in a function that
    // returns a value.
    EXPECT_EQ(maker.SwapRequestReceived(request, accounts.Builder()), Swap::HandshakeOutcome::Agreed);
    messages.push_back(std::make_unique<protocol::SwapAccept>(maker.CreateSwapAccept()));
    messages.push_back(std::make_unique<protocol::SwapDecline>(maker.CreateSwapDecline(Swap::kAcceptFailedReason)));
    // A reason outside ASCII puts multi-byte UTF-8 text through both round trips.
    messages.push_back(std::make_unique<protocol::SwapDecline>(maker.CreateSwapDecline(QString::fromUtf8("Zu spät – abgelehnt"))));
    const auto golden = kalvren::test::GoldenSwap();
    messages.push_back(std::make_unique<protocol::SwapData>(golden.CreateSwapData(protocol::fund_exec_action, true)));
    messages.push_back(std::make_unique<protocol::SwapData>(golden.CreateSwapData(protocol::timelock_verify_action, false)));
    return messages;
}

// Undoes the packing of a data payload: base64 first, then qUncompress, which expects a four-byte
// length ahead of the zlib data. qUncompress gives an empty array for a block it cannot unpack, so
// a bad payload shows up here as an empty text.
std::string Inflate(const std::string& packed)
{
    const QByteArray block = QByteArray::fromBase64(QByteArray::fromStdString(packed));
    return qUncompress(block).toStdString();
}

TEST(SwapMessagesTest, HonestMessagesReadBackByteForByteHereAndInPython)
{
    const auto messages = HonestMessages();
    for (const auto& message : messages) {
        SCOPED_TRACE(message->ShortDebugString());
        const std::string bytes = message->SerializeAsString();
        // New() makes an empty message of the same concrete type behind the base pointer, and the
        // caller owns it.
        std::unique_ptr<Message> read(message->New());
        ASSERT_TRUE(read->ParseFromString(bytes));
        EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*read, *message));
        // Equal fields could still be written differently, so the bytes are compared as well.
        EXPECT_EQ(read->SerializeAsString(), bytes);
    }

    // The skip returns from the test, so it has to stay below the C++ loop, whose checks then
    // still count.
    if (!kalvren::test::PythonProtobufAvailable())
        GTEST_SKIP() << "protoc or Debian's python3-protobuf is not installed";
    // Borrowed pointers in the order of the list: messages keeps ownership, and the reading at an
    // index is compared with the message at the same index.
    std::vector<const Message*> records;
    for (const auto& message : messages)
        records.push_back(message.get());
    std::string failure;
    const auto readings = kalvren::test::ReadWithPythonProtobuf(records, failure);
    ASSERT_TRUE(readings) << failure;
    google::protobuf::util::JsonPrintOptions options;
    // By default the printer turns field names into lowerCamelCase; the names from the proto file
    // are needed to match the keys of the Python reading.
    options.preserve_proto_field_names = true;
    for (std::size_t index = 0; index < messages.size(); ++index) {
        SCOPED_TRACE(messages[index]->ShortDebugString());
        std::string ownJson;
        ASSERT_TRUE(google::protobuf::util::MessageToJsonString(*messages[index], &ownJson, options).ok());
        // Both sides are parsed JSON, so spacing and key order do not count here; the byte check
        // below is the strict one.
        EXPECT_EQ((*readings)[index].json, json::parse(ownJson));
        EXPECT_EQ((*readings)[index].bytes, messages[index]->SerializeAsString());
    }
}

TEST(SwapMessagesTest, ASwapDataMessageCarriesTheIdAndBothChainStatesAsPackedSortedJson)
{
    const Swap golden = kalvren::test::GoldenSwap();
    const auto message = golden.CreateSwapData(protocol::fund_verify_action, true);
    EXPECT_EQ(message.action(), protocol::fund_verify_action);
    EXPECT_TRUE(message.success());
    EXPECT_EQ(golden.CreateSwapData(protocol::none_action, false).data(), message.data())
        << "action and flag travel beside the payload";

    const QByteArray block = QByteArray::fromBase64(QByteArray::fromStdString(message.data()));
    const std::string text = Inflate(message.data());
    // The block opens with the unpacked size, big-endian. A text of 600 bytes has the header 00 00
    // 02 58: 2 << 8 is 512, and 0x58 adds 88. The cast to unsigned char comes first because plain
    // char may be signed, and a byte such as 0xC8 would otherwise spread its sign over the higher
    // bits.
    const auto stated = static_cast<std::size_t>(static_cast<unsigned char>(block[0])) << 24
        | static_cast<std::size_t>(static_cast<unsigned char>(block[1])) << 16
        | static_cast<std::size_t>(static_cast<unsigned char>(block[2])) << 8 | static_cast<unsigned char>(block[3]);
    EXPECT_EQ(stated, text.size());
    // Searching backwards from position 0 can match at the very start alone, which makes this a
    // prefix test. The missing transaction is the text "null" in quotes, not a JSON null.
    EXPECT_EQ(text.rfind(R"({"alpha_blockchain_state":{"deploy_tx":"null","deploy_tx_conf":1,)", 0), 0u) << text;
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << "compact";
    // A plain json object sorts its keys while parsing and would hide a wrong order; ordered_json
    // keeps the order of the text.
    const auto ordered = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& item : ordered.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string> { "alpha_blockchain_state", "beta_blockchain_state", "id" }));

    const auto decoded = Swap::GetSwapFromSwapData(message);
    ASSERT_TRUE(decoded);
    Swap expected;
    expected.id = golden.id;
    expected.alpha_blockchain_state = golden.alpha_blockchain_state;
    expected.beta_blockchain_state = golden.beta_blockchain_state;
    EXPECT_TRUE(*decoded == expected) << "only the id and the chain states travel";

    auto wrapped = message;
    std::string withBreaks = message.data();
    // Each inserted break moves the rest by one, hence the step of 77 for lines of 76 characters:
    // breaks go in at 76 and 153, with the second line at 77 to 152.
    for (std::size_t at = 76; at < withBreaks.size(); at += 77)
        withBreaks.insert(at, "\n");
    wrapped.set_data(withBreaks);
    const auto fromWrapped = Swap::GetSwapFromSwapData(wrapped);
    ASSERT_TRUE(fromWrapped);
    EXPECT_TRUE(*fromWrapped == expected) << "line breaks in the base64 text are skipped";
}

// Every payload that is not a swap's data message is dropped with one line in the swaps log.
TEST(SwapMessagesTest, ABadPayloadIsDroppedWithOneLogLine)
{
    // The cases start from a real payload and change one thing each, so a refusal can be traced to
    // that change.
    const json states = json::parse(Inflate(kalvren::test::GoldenSwap().CreateSwapData(protocol::none_action, true).data()));
    const auto without = [&](const char* key) {
        json payload = states;
        payload.erase(key);
        return payload.dump();
    };
    json numericId = states;
    numericId["id"] = 42;
    json locationNotObject = states;
    locationNotObject["alpha_blockchain_state"]["htlc_location"] = "here";
    // The rows fail at different stages: base64, packed block, JSON, fields, size. "!!!!" holds no
    // base64 characters, and fromBase64 skips such input, leaving nothing. "junk" is four bytes,
    // just enough for the length header with no data behind it. The last text has 1048580
    // characters, four over the limit and still a whole number of base64 groups.
    const struct {
        const char* name;
        std::string data;
    } cases[] = {
        { "empty", "" },
        { "not base64", "!!!!" },
        { "no packed block", QByteArray("junk").toBase64().toStdString() },
        { "not JSON", kalvren::test::Packed("{\"id\":") },
        { "no object", kalvren::test::Packed("[1,2]") },
        { "no id", kalvren::test::Packed(without("id")) },
        { "no alpha state", kalvren::test::Packed(without("alpha_blockchain_state")) },
        { "a numeric id", kalvren::test::Packed(numericId.dump()) },
        { "a location that is no object", kalvren::test::Packed(locationNotObject.dump()) },
        { "a declared size short of the text", kalvren::test::Packed(states.dump(), 10) },
        { "a text over 1 MiB", std::string(1024 * 1024 + 4, 'A') },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so the count below covers this payload alone.
        kalvren::test::LogCapture logs;
        protocol::SwapData message;
        message.set_action(protocol::fund_exec_action);
        message.set_success(true);
        message.set_data(c.data);
        EXPECT_FALSE(Swap::GetSwapFromSwapData(message));
        EXPECT_EQ(logs.Lines("swaps.log").size(), 1) << logs.Lines("swaps.log").join("\n").toStdString();
    }
}

} // namespace swap_messages_test
