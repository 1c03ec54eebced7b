/*
 * Checks the wire format of the peer messages by filling protobuf records, encoding them and
 * comparing what this runtime, protoc and Python's protobuf read back. EveryEnvelope is the common
 * source: the queue and the list of records are built from it, and the queue picks its envelopes
 * by position. Other tests pin exact bytes, default values, and the names and numbers of the
 * schema, so that a change to the schema which would break peers shows up here. The tests that
 * need an outside tool skip themselves when it is not installed.
 */
#include "client-data.pb.h"
#include "generic-p2p-message.pb.h"
#include "message-queue.pb.h"
#include "order-request.pb.h"
#include "support/BuildPaths.h"
#include "support/PythonProtobuf.h"
#include "support/ToolRun.h"

#include <QStandardPaths>

#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace peer_message_test {

namespace protocol = kalvren::peertopeer::protocol;
using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;

const QString kProtocolDir = kalvren::test::SourcePath(QStringLiteral("src/protocol"));
// The trailing dot lets a bare message name be appended to form the full name that protoc expects.
const char kPackage[] = "kalvren.peertopeer.protocol.";

// The bytes as the program makes them: a buffer of the computed size, filled in one call.
std::string Encode(const Message& message)
{
    // The buffer has exactly the computed size, and a record with nothing to write gives an empty
    // string. A failed write is reported by a non-fatal check, so the caller still gets the
    // buffer.
    std::string bytes(message.ByteSizeLong(), '\0');
    EXPECT_TRUE(message.SerializeToArray(bytes.data(), static_cast<int>(bytes.size())));
    return bytes;
}

// Gives no value when the bytes do not parse. Empty input is not such a failure: it parses to a
// record holding only defaults.
template <typename Record> std::optional<Record> Decode(const std::string& bytes)
{
    Record record;
    if (!record.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
        return std::nullopt;
    return record;
}

// One envelope of every type, each with its paired payload filled.
std::vector<protocol::GenericP2pMessage> EveryEnvelope()
{
    std::vector<protocol::GenericP2pMessage> envelopes;
    const auto add = [&](protocol::MessageType type, auto fill) {
        protocol::GenericP2pMessage envelope;
        // The type's number supplies the last digit of the id, so each envelope has its own:
        // swap_start, type 2, ends in "d4e2}". A type with two digits would make the id one
        // character too long.
        envelope.set_message_id("{6f1c2d3e-4b5a-4c6d-8e7f-90a1b2c3d4e" + std::to_string(static_cast<int>(type)) + "}");
        envelope.set_message_type(type);
        fill(envelope);
        envelopes.push_back(envelope);
    };
    add(protocol::message_confirm, [](auto& envelope) {
        envelope.mutable_message_confirm()->set_confirmed(true);
        envelope.mutable_message_confirm()->set_message_id("{00000000-1111-2222-3333-444444444444}");
    });
    add(protocol::swap_data, [](auto& envelope) {
        auto* data = envelope.mutable_swap_data();
        data->set_action(protocol::redeem_verify_action);
        data->set_success(true);
        // The length is given because the first byte is zero, at which a plain C string would end.
        // It counts 3 raw bytes and 11 characters of JSON, 14 in all.
        data->set_data(std::string("\x00\xff\x10{\"state\":7}", 14));
    });
    add(protocol::swap_start, [](auto& envelope) {
        auto* start = envelope.mutable_swap_start();
        start->set_order_id("order-1");
        start->set_maker_id("{maker}");
        start->set_taker_id("{taker}");
    });
    add(protocol::swap_accept, [](auto& envelope) {
        auto* accept = envelope.mutable_swap_accept();
        accept->set_order_id("order-1");
        accept->set_alpha_wallet_redeem_identity("bcrt1qmaker");
        accept->set_alpha_htlc_redeem_identity("751e76e8199196d454941c45d1b3a323f1433bd6");
        accept->set_beta_wallet_refund_identity("0x8ba1f109551bd432803012645ac136ddd64dba72");
        accept->set_beta_htlc_refund_identity("8ba1f109551bd432803012645ac136ddd64dba72");
        accept->set_beta_timelock_duration_secs(10800);
        accept->set_beta_utc_time_secs(1700000000);
    });
    add(protocol::swap_decline, [](auto& envelope) {
        envelope.mutable_swap_decline()->set_order_id("order-1");
        // The dash is not ASCII, so this text also takes a multi-byte UTF-8 character through the
        // encoders.
        envelope.mutable_swap_decline()->set_reason("Order is already being swapped – try another");
    });
    add(protocol::swap_request, [](auto& envelope) {
        auto* request = envelope.mutable_swap_request();
        request->set_order_id("order-1");
        // The expiry agrees with the two fields below it: 1700000000 + 21600 = 1700021600, six
        // hours after the stated time.
        request->set_alpha_expiry(1700021600);
        request->set_alpha_utc_time_secs(1700000000);
        request->set_alpha_timelock_duration_secs(21600);
        // A negative number, so that the sign has to survive the encoding as well.
        request->set_beta_expiry(-1);
        request->set_alpha_wallet_refund_identity("bcrt1qtaker");
        request->set_alpha_htlc_refund_identity("aa");
        request->set_beta_wallet_redeem_identity("0x1111111111111111111111111111111111111111");
        request->set_beta_htlc_redeem_identity("1111111111111111111111111111111111111111");
        // 64 characters, the length of a 32-byte hash written in hexadecimal.
        request->set_secret_hash(std::string(64, 'c'));
    });
    add(protocol::order_confirm, [](auto& envelope) {
        auto* confirm = envelope.mutable_order_confirm();
        confirm->set_message_id("{abcdef01-2345-6789-abcd-ef0123456789}");
        confirm->set_action(protocol::response_swap_ability_action);
        confirm->set_success(true);
        confirm->set_order_id("order-1");
    });
    return envelopes;
}

// Three entries that differ in time, destination, skipped flag and envelope, so that a swapped or
// lost entry can be noticed.
protocol::MessageQueueArray ThreeQueuedMessages()
{
    protocol::MessageQueueArray queue;
    const auto envelopes = EveryEnvelope();
    for (int index = 0; index < 3; ++index) {
        auto* entry = queue.add_messages();
        // Only the middle entry carries true; the others hold the default, which proto3 does not
        // write.
        entry->set_maybe_skipped(index == 1);
        entry->set_timestamp(1700000000 + index);
        // The envelope is taken by position: indexes 0, 1 and 2 pick entries 4, 5 and 6 of
        // EveryEnvelope, which are the decline, the request and the order confirmation. Removing
        // an entry there would make the last access run past the end.
        entry->set_dest_address("{peer-" + std::to_string(index) + "}");
        *entry->mutable_message_data() = envelopes[static_cast<std::size_t>(index) + 4];
    }
    return queue;
}

// Every record of the schema, filled, under its message name.
std::vector<std::pair<std::string, std::unique_ptr<Message>>> EveryRecord()
{
    std::vector<std::pair<std::string, std::unique_ptr<Message>>> records;
    // Message is abstract, so New() makes an empty record of the same concrete type and CopyFrom
    // fills it. The list owns these copies, and names may repeat in it: every single envelope is
    // stored under the same message name.
    const auto add = [&](const Message& message) {
        std::unique_ptr<Message> copy(message.New());
        copy->CopyFrom(message);
        records.emplace_back(message.GetDescriptor()->name(), std::move(copy));
    };
    for (const auto& envelope : EveryEnvelope())
        add(envelope);
    protocol::GenericP2pMessageArray array;
    for (const auto& envelope : EveryEnvelope())
        *array.add_messages() = envelope;
    add(array);
    add(ThreeQueuedMessages());
    protocol::ClientData clientData;
    clientData.set_action(protocol::response_client_data_action);
    clientData.set_is_testnet(true);
    add(clientData);
    protocol::OrderRequest orderRequest;
    orderRequest.set_action(protocol::request_swap_orders_action);
    add(orderRequest);
    return records;
}

TEST(PeerMessageTest, EveryEnvelopeRoundTripsWithItsPairedPayload)
{
    for (const auto& envelope : EveryEnvelope()) {
        SCOPED_TRACE(protocol::MessageType_Name(envelope.message_type()));
        // The payload case is the field number of the payload that is set, so swap_start, type 2,
        // has to sit in field 5. A type paired with another type's payload fails here.
        EXPECT_EQ(static_cast<int>(envelope.payload_case()), envelope.message_type() + 3);
        const auto decoded = Decode<protocol::GenericP2pMessage>(Encode(envelope));
        // Decode may give no value, so the test has to stop here before the result is
        // dereferenced.
        ASSERT_TRUE(decoded);
        EXPECT_TRUE(MessageDifferencer::Equals(*decoded, envelope));
        EXPECT_EQ(decoded->payload_case(), envelope.payload_case());
    }
}

TEST(PeerMessageTest, SchemaFilesAndNamesAreRegisteredAsDefined)
{
    // The registered name is bare, without a folder; the protoc test passes this same name and has
    // it looked up below the schema folder.
    EXPECT_EQ(protocol::GenericP2pMessage::descriptor()->file()->name(), "generic-p2p-message.proto");
    EXPECT_EQ(protocol::MessageQueue::descriptor()->file()->name(), "message-queue.proto");
    EXPECT_EQ(protocol::GenericP2pMessage::descriptor()->full_name(), "kalvren.peertopeer.protocol.GenericP2pMessage");
    const auto* imports = protocol::GenericP2pMessage::descriptor()->file();
    // Compared index by index, so the order of the imports counts and not only which ones there
    // are.
    const char* expectedImports[] = { "message-confirm.proto", "swap-data.proto", "swap-start.proto",
        "swap-accept.proto", "swap-decline.proto", "swap-request.proto", "order-confirm.proto" };
    ASSERT_EQ(imports->dependency_count(), 7);
    for (int index = 0; index < 7; ++index)
        EXPECT_EQ(imports->dependency(index)->name(), expectedImports[index]);

    // Type n pairs with field n + 3 of the same name.
    const auto* types = protocol::MessageType_descriptor();
    // With exactly seven values, looking up the numbers 0 to 6 covers the whole enum.
    ASSERT_EQ(types->value_count(), 7);
    for (int number = 0; number < 7; ++number) {
        const auto* field = protocol::GenericP2pMessage::descriptor()->FindFieldByNumber(number + 3);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->name(), types->FindValueByNumber(number)->name());
        EXPECT_EQ(field->containing_oneof()->name(), "payload");
    }
    EXPECT_EQ(protocol::SwapDataActionType_descriptor()->value_count(), 11);
    EXPECT_EQ(protocol::SwapDataActionType_Name(protocol::allow_redeem_action), "allow_redeem_action");
}

TEST(PeerMessageTest, DefaultsAndTheOneOfFollowProto3Encoding)
{
    protocol::GenericP2pMessage empty;
    // Proto3 leaves out plain fields that hold their default, so an untouched record takes no
    // bytes at all.
    EXPECT_EQ(Encode(empty).size(), 0u);
    const auto fromNothing = Decode<protocol::GenericP2pMessage>("");
    ASSERT_TRUE(fromNothing);
    EXPECT_EQ(fromNothing->message_id(), "");
    EXPECT_EQ(fromNothing->message_type(), protocol::message_confirm);
    EXPECT_EQ(fromNothing->payload_case(), protocol::GenericP2pMessage::PAYLOAD_NOT_SET);

    // A set payload is written even when empty; the type 0 is not.
    protocol::GenericP2pMessage start;
    start.mutable_swap_start();
    // 0x2a is 42 = 5 * 8 + 2: field 5, length-delimited. The zero after it is the length of the
    // empty payload, and the explicit 2 keeps that zero byte in the expected string.
    EXPECT_EQ(Encode(start), std::string("\x2a\x00", 2));
    const auto decodedStart = Decode<protocol::GenericP2pMessage>(Encode(start));
    ASSERT_TRUE(decodedStart);
    EXPECT_EQ(decodedStart->payload_case(), protocol::GenericP2pMessage::kSwapStart);
    EXPECT_EQ(decodedStart->swap_start().order_id(), "");

    // The payloads share a oneof: setting the second clears the first, so only the request is left
    // to encode.
    protocol::GenericP2pMessage replaced;
    replaced.mutable_swap_data()->set_success(true);
    replaced.mutable_swap_request()->set_order_id("order-2");
    EXPECT_FALSE(replaced.has_swap_data());
    const auto decodedReplaced = Decode<protocol::GenericP2pMessage>(Encode(replaced));
    ASSERT_TRUE(decodedReplaced);
    EXPECT_EQ(decodedReplaced->payload_case(), protocol::GenericP2pMessage::kSwapRequest);
    EXPECT_EQ(decodedReplaced->swap_request().order_id(), "order-2");

    protocol::ClientData clientData;
    clientData.set_action(protocol::response_client_data_action);
    clientData.set_is_testnet(false);
    // 0x08 is field 1 as a varint and 0x01 its value. The false flag is not written, and the
    // reader gets false back as the default.
    EXPECT_EQ(Encode(clientData), std::string("\x08\x01", 2));
    EXPECT_FALSE(Decode<protocol::ClientData>(Encode(clientData))->is_testnet());
}

TEST(PeerMessageTest, UnknownEnumValuesAndUnknownFieldsSurviveARelay)
{
    protocol::GenericP2pMessage future;
    future.set_message_id("{id}");
    // Proto3 enums are open: a number without a name, here 9 where the schema ends at 6, is kept
    // as it is and not refused or reset to 0.
    future.set_message_type(static_cast<protocol::MessageType>(9));
    const std::string bytes = Encode(future);
    const auto decoded = Decode<protocol::GenericP2pMessage>(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->message_type(), 9);
    EXPECT_EQ(Encode(*decoded), bytes);
    EXPECT_EQ(protocol::MessageType_descriptor()->FindValueByNumber(9), nullptr);

    // Field 15 (varint 300) is not in the schema, then message_id "ab".
    const std::string withUnknown("\x78\xac\x02\x0a\x02" "ab", 7);
    // The first three bytes read as 0x78 = 15 * 8 + 0, a varint in field 15, and ac 02 = 44 + 2 *
    // 128 = 300.
    const auto relayed = Decode<protocol::GenericP2pMessage>(withUnknown);
    ASSERT_TRUE(relayed);
    EXPECT_EQ(relayed->message_id(), "ab");
    // The unknown field is kept but written after the known ones, so a relay may reorder the bytes
    // without losing them. The literal is split before "ab" because a and b are hexadecimal digits
    // and would otherwise be taken into the escape.
    EXPECT_EQ(Encode(*relayed), std::string("\x0a\x02" "ab" "\x78\xac\x02", 7));

    // The length byte announces 5 bytes of text but only 2 follow, so a cut-off message is refused
    // as a whole.
    EXPECT_FALSE(Decode<protocol::GenericP2pMessage>(std::string("\x0a\x05" "ab", 4)));
}

TEST(PeerMessageTest, TextsMustBeUtf8WhileSwapDataBytesAreFree)
{
    protocol::GenericP2pMessage badText;
    // The byte ff never occurs in valid UTF-8.
    badText.set_message_id("\xff");
    const std::string bytes = Encode(badText); // logged by the runtime, written all the same
    EXPECT_EQ(bytes, std::string("\x0a\x01\xff", 3));
    // Writing let the bad text through, but parsing checks proto3 strings, so a receiver gets no
    // message at all rather than one with a damaged id.
    EXPECT_FALSE(Decode<protocol::GenericP2pMessage>(bytes));

    // The same kind of byte in a bytes field is not checked as text and comes back unchanged.
    protocol::GenericP2pMessage binary;
    binary.mutable_swap_data()->set_data("\xff\xfe\x00\x01");
    const auto decoded = Decode<protocol::GenericP2pMessage>(Encode(binary));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->swap_data().data(), binary.swap_data().data());
}

TEST(PeerMessageTest, TheSendQueueKeepsItsOrderAndItsEnvelopes)
{
    const protocol::MessageQueueArray queue = ThreeQueuedMessages();
    const auto decoded = Decode<protocol::MessageQueueArray>(Encode(queue));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->messages_size(), 3);
    for (int index = 0; index < 3; ++index) {
        EXPECT_EQ(decoded->messages(index).timestamp(), 1700000000 + index);
        EXPECT_TRUE(MessageDifferencer::Equals(decoded->messages(index).message_data(), queue.messages(index).message_data()));
    }
    // Erasing the first entry moves the others up, so index 0 of the copy now holds what was entry
    // 1.
    protocol::MessageQueueArray front = *decoded;
    front.mutable_messages()->erase(front.mutable_messages()->begin());
    EXPECT_EQ(front.messages(0).dest_address(), "{peer-1}");
}

// ---- A second implementation reads what this side wrote ----

using kalvren::test::RunTool;
using kalvren::test::ToolRun;

TEST(PeerMessageTest, ProtocDecodesWhatThisSideWrote)
{
    const QString protoc = QStandardPaths::findExecutable("protoc");
    if (protoc.isEmpty())
        GTEST_SKIP() << "protoc is not installed";
    for (const auto& [name, message] : EveryRecord()) {
        SCOPED_TRACE(name);
        const std::string bytes = Encode(*message);
        // protoc reads the encoded record from its standard input and prints it as text, using the
        // schema files themselves and not the classes compiled into this test.
        const ToolRun run = RunTool(protoc,
            { "--decode=" + QString::fromStdString(kPackage + name), "-I", kProtocolDir,
                message->GetDescriptor()->file()->name().c_str() },
            QByteArray::fromStdString(bytes));
        ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
        // DebugString uses the same text format as protoc's output, so the two can be compared as
        // plain strings.
        EXPECT_EQ(run.output.toStdString(), message->DebugString());
    }
}

// Debian's protobuf for Python: classes generated from the same files read every record this
// side wrote, give the same JSON form, and write the same bytes back.
TEST(PeerMessageTest, PythonProtobufReadsWhatThisSideWrote)
{
    if (!kalvren::test::PythonProtobufAvailable())
        GTEST_SKIP() << "protoc or Debian's python3-protobuf is not installed";

    const auto records = EveryRecord();
    // These pointers are borrowed: records owns the messages and has to stay alive and unchanged
    // while they are in use.
    std::vector<const Message*> messages;
    for (const auto& record : records)
        messages.push_back(record.second.get());
    std::string failure;
    const auto readings = kalvren::test::ReadWithPythonProtobuf(messages, failure);
    ASSERT_TRUE(readings) << failure;

    google::protobuf::util::JsonPrintOptions options;
    // Without this the JSON keys would be in camel case, "messageId" instead of "message_id", and
    // would not match the names in the Python readings.
    options.preserve_proto_field_names = true;
    // The readings are matched to the records by index, so both lists have to keep the same order.
    for (std::size_t index = 0; index < records.size(); ++index) {
        const Message& message = *records[index].second;
        SCOPED_TRACE(records[index].first + " " + message.ShortDebugString());
        std::string ownJson;
        ASSERT_TRUE(google::protobuf::util::MessageToJsonString(message, &ownJson, options).ok());
        // Both sides are compared as parsed JSON, so spacing and the order of keys do not matter.
        EXPECT_EQ((*readings)[index].json, nlohmann::json::parse(ownJson));
        EXPECT_EQ((*readings)[index].bytes, Encode(message));
    }
}

} // namespace peer_message_test
