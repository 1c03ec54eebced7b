#include "orderservice/AcceptOrderPayload.h"
#include "orderservice/ApproveAcceptOrderPayload.h"
#include "orderservice/ClientDataPayload.h"
#include "orderservice/DeclineAcceptOrderPayload.h"
#include "orderservice/DeleteOrdersPayload.h"
#include "orderservice/OrderRequestPayload.h"
#include "orderservice/OrdersPayload.h"
#include "orderservice/PayloadReader.h"
#include "orderservice/ProtocolFrame.h"
#include "orderservice/ProtocolMethods.h"
#include "orderservice/SessionIdPayload.h"
#include "orderservice/SetCommissionPayload.h"
#include "orderservice/SwapPayload.h"
#include "orderservice/TransientPayload.h"
#include "orderservice/UpdatePayload.h"

#include "jsonrpc/JsonRpcRequest.h"
#include "jsonrpc/JsonRpcResponse.h"
#include "order-request.pb.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

namespace protocol_frame_test {

using namespace kalvren::orderservice;
using namespace kalvren::core::jsonrpc;
using kalvren::orderservice::network_identity::NetworkIdentityType;
using nlohmann::json;

constexpr auto kLogger = kalvren::log::OrderServiceClient;
const char kClient[] = "{0f8e4c55-2b7a-4d43-9c1e-5a6b7c8d9e0f}";
const char kPeer[] = "{a1b2c3d4-0000-4000-8000-00000000beef}";
const QUuid kRequestId(QStringLiteral("{67c8770b-44f1-410a-ab9a-f9b5446f13ee}"));

// Keeps the last record of each kind that a frame produced.
class RecordingVisitor final : public IGenericJsonRpcVisitor {
public:
    void Visit(const JsonRpcMessage&) override { ++records; }
    void Visit(const JsonRpcNotification& n) override
    {
        ++records;
        kind = "notification";
        method = n.Method();
        params = n.Params();
    }
    void Visit(const JsonRpcRequest& r) override
    {
        ++records;
        kind = "request";
        method = r.Method();
        params = r.Params();
        request = r;
    }
    void Visit(const JsonRpcResponse& r) override
    {
        ++records;
        kind = "response";
        response = r;
    }

    int records = 0;
    std::string kind;
    std::string method;
    json params;
    JsonRpcRequest request;
    JsonRpcResponse response;
};

network_identity::NetworkIdentity Identity(const std::string& id)
{
    return { NetworkIdentityType::order_service, id };
}

order::Order SampleOrder()
{
    order::Order order;
    order.alpha_asset.ledger.name = "Bitcoin";
    order.alpha_asset.name = "BTC";
    order.alpha_asset.nominal_amount = "0.5";
    order.beta_asset.ledger.name = "Ethereum";
    order.beta_asset.name = "ETH";
    order.beta_asset.nominal_amount = "7.25";
    order.maker = { kClient, Identity(kClient) };
    return order;
}

order::Order AcceptedOrder()
{
    order::Order order = SampleOrder();
    order.id = "order-7";
    order.is_accepted = true;
    order.taker = order::Participant { kPeer, Identity(kPeer) };
    return order;
}

// The two orders as the service and the client write them, typed out.
const std::string kOrderText = R"({"alpha_asset":{"ledger":{"name":"Bitcoin"},"name":"BTC","nominal_amount":"0.5"},)"
                               R"("beta_asset":{"ledger":{"name":"Ethereum"},"name":"ETH","nominal_amount":"7.25"},)"
                               R"("id":"null","is_accepted":false,"is_swapping":false,)"
                               R"("maker":{"id":"{0f8e4c55-2b7a-4d43-9c1e-5a6b7c8d9e0f}","network_identity":)"
                               R"({"id":"{0f8e4c55-2b7a-4d43-9c1e-5a6b7c8d9e0f}","type":"order_service"}},)"
                               R"("valid_until":0})";
const std::string kAcceptedOrderText = R"({"alpha_asset":{"ledger":{"name":"Bitcoin"},"name":"BTC","nominal_amount":"0.5"},)"
                                       R"("beta_asset":{"ledger":{"name":"Ethereum"},"name":"ETH","nominal_amount":"7.25"},)"
                                       R"("id":"order-7","is_accepted":true,"is_swapping":false,)"
                                       R"("maker":{"id":"{0f8e4c55-2b7a-4d43-9c1e-5a6b7c8d9e0f}","network_identity":)"
                                       R"({"id":"{0f8e4c55-2b7a-4d43-9c1e-5a6b7c8d9e0f}","type":"order_service"}},)"
                                       R"("taker":{"id":"{a1b2c3d4-0000-4000-8000-00000000beef}","network_identity":)"
                                       R"({"id":"{a1b2c3d4-0000-4000-8000-00000000beef}","type":"order_service"}},)"
                                       R"("valid_until":0})";
const std::string kClientMember = R"("client_id":"{0f8e4c55-2b7a-4d43-9c1e-5a6b7c8d9e0f}")";
const std::string kRequestEnd = R"(, "id": "{67c8770b-44f1-410a-ab9a-f9b5446f13ee}"})";

// One message of the protocol: its payload as the code builds it, how the receiving side
// reads it back, and the frame typed out by hand.
struct Message {
    std::string_view method;
    bool request;
    json payload;
    std::function<std::optional<json>(const json&)> readBack;
    std::string frame;
};

template <typename Payload> std::function<std::optional<json>(const json&)> ReadBackAs()
{
    return [](const json& params) -> std::optional<json> {
        const auto payload = ReadPayload<Payload>(params, kLogger);
        if (!payload)
            return std::nullopt;
        return json(*payload);
    };
}

std::string Request(std::string_view method, const std::string& params)
{
    return R"({"jsonrpc": "2.0", "method": ")" + std::string(method) + R"(", "params": )" + params + kRequestEnd;
}

std::string Notification(std::string_view method, const std::string& params)
{
    return R"({"jsonrpc": "2.0", "method": ")" + std::string(method) + R"(", "params": )" + params + "}";
}

std::vector<Message> EveryMessage()
{
    kalvren::peertopeer::protocol::OrderRequest swapOrders;
    swapOrders.set_action(kalvren::peertopeer::protocol::request_swap_orders_action);
    Comission comission { "bc1qcommission", "0.001", "0x00000000000000000000000000000000000000c0", "0.01" };
    update_payload::UpdatePayload update;
    update.new_orders = order::Orders { SampleOrder() };
    update.deleted_orders = std::vector<order::OrderId> { "order-1", "order-2" };

    using namespace method;
    return {
        { kAddOrders, true, orders_payload::OrdersPayload { { kClient }, { SampleOrder() } },
            ReadBackAs<orders_payload::OrdersPayload>(),
            Request(kAddOrders, "{" + kClientMember + R"(,"orders":[)" + kOrderText + "]}") },
        { kAcceptOrder, true, accept_order_payload::AcceptOrderPayload { { kClient }, "order-7", Identity(kClient) },
            ReadBackAs<accept_order_payload::AcceptOrderPayload>(),
            Request(kAcceptOrder,
                "{" + kClientMember
                    + R"(,"network_identity":{"id":"{0f8e4c55-2b7a-4d43-9c1e-5a6b7c8d9e0f}","type":"order_service"},"order_id":"order-7"})") },
        { kApproveAcceptOrder, true, approve_accept_order_payload::ApproveAcceptOrderPayload { { kClient }, "order-7" },
            ReadBackAs<approve_accept_order_payload::ApproveAcceptOrderPayload>(),
            Request(kApproveAcceptOrder, "{" + kClientMember + R"(,"order_id":"order-7"})") },
        { kDeclineAcceptOrder, true,
            decline_accept_order_payload::DeclineAcceptOrderPayload { { kClient }, "order-7", "because" },
            ReadBackAs<decline_accept_order_payload::DeclineAcceptOrderPayload>(),
            Request(kDeclineAcceptOrder, "{" + kClientMember + R"(,"order_id":"order-7","reason":"because"})") },
        { kDeleteOrders, true, delete_orders_payload::DeleteOrdersPayload { { kClient }, { "order-7" } },
            ReadBackAs<delete_orders_payload::DeleteOrdersPayload>(),
            Request(kDeleteOrders, "{" + kClientMember + R"(,"orders_ids":["order-7"]})") },
        { kLoadPlacedOrders, true, orders_payload::OrdersPayload { { kClient }, {} },
            ReadBackAs<orders_payload::OrdersPayload>(),
            Request(kLoadPlacedOrders, "{" + kClientMember + R"(,"orders":[]})") },
        { kLoadSwapOrders, true, orders_payload::OrdersPayload { { kClient }, { AcceptedOrder() } },
            ReadBackAs<orders_payload::OrdersPayload>(),
            Request(kLoadSwapOrders, "{" + kClientMember + R"(,"orders":[)" + kAcceptedOrderText + "]}") },
        // A default ClientData (the service's question) serialises to no bytes at all.
        { kClientData, true, client_data_payload::ClientDataPayload(kClient, ""),
            ReadBackAs<client_data_payload::ClientDataPayload>(),
            Request(kClientData, "{" + kClientMember + R"(,"data":"AAAAAA=="})") },
        { kSetCommission, true, set_commission_payload::SetCommissionPayload { { kClient }, "s3cret", comission },
            ReadBackAs<set_commission_payload::SetCommissionPayload>(),
            Request(kSetCommission,
                "{" + kClientMember
                    + R"(,"comission":{"btc":{"amount":"0.001","btc_address":"bc1qcommission"},)"
                      R"("eth":{"amount":"0.01","eth_address":"0x00000000000000000000000000000000000000c0"}},)"
                      R"("secretkey":"s3cret"})") },
        { kTransient, false, transient_payload::TransientPayload(kClient, kPeer, ""),
            ReadBackAs<transient_payload::TransientPayload>(),
            Notification(kTransient,
                "{" + kClientMember + R"(,"data":"AAAAAA==","destination_client_id":"{a1b2c3d4-0000-4000-8000-00000000beef}"})") },
        { kSwap, false, swap_payload::SwapPayload { { kClient }, AcceptedOrder(), "finished" },
            ReadBackAs<swap_payload::SwapPayload>(),
            Notification(kSwap, R"({"action":"finished",)" + kClientMember + R"(,"order":)" + kAcceptedOrderText + "}") },
        { kSessionId, false, session_id_payload::SessionIdPayload { { "" }, "session-41" },
            ReadBackAs<session_id_payload::SessionIdPayload>(),
            Notification(kSessionId, R"({"client_id":"","session_id":"session-41"})") },
        { kInitOrders, false, orders_payload::OrdersPayload { { "" }, { SampleOrder(), AcceptedOrder() } },
            ReadBackAs<orders_payload::OrdersPayload>(),
            Notification(kInitOrders, R"({"client_id":"","orders":[)" + kOrderText + "," + kAcceptedOrderText + "]}") },
        { kUpdate, false, update, ReadBackAs<update_payload::UpdatePayload>(),
            Notification(kUpdate, R"({"deleted_orders":["order-1","order-2"],"new_orders":[)" + kOrderText + "]}") },
        { kOrderRequest, true, order_request::OrderRequestPayload(kClient, swapOrders.SerializeAsString()),
            ReadBackAs<order_request::OrderRequestPayload>(),
            Request(kOrderRequest, "{" + kClientMember + R"(,"data":"CAE="})") },
    };
}

TEST(ProtocolFrameTest, WritesEveryMessageAsTypedOutAndReadsItBack)
{
    for (const auto& message : EveryMessage()) {
        SCOPED_TRACE(std::string(message.method));
        const QString frame = message.request ? WriteRequest(message.method, message.payload, kRequestId)
                                              : WriteNotification(message.method, message.payload);
        EXPECT_EQ(frame.toStdString(), message.frame);

        RecordingVisitor visitor;
        ASSERT_TRUE(ReadFrame(frame, visitor, kLogger));
        EXPECT_EQ(visitor.records, 1);
        EXPECT_EQ(visitor.kind, message.request ? "request" : "notification");
        EXPECT_EQ(visitor.method, message.method);
        if (message.request) {
            EXPECT_EQ(visitor.request.Id(), kRequestId);
        }
        EXPECT_EQ(message.readBack(visitor.params), message.payload);
    }
}

TEST(ProtocolFrameTest, PackedMembersCarryTheMessageBothWays)
{
    kalvren::peertopeer::protocol::OrderRequest swapOrders;
    swapOrders.set_action(kalvren::peertopeer::protocol::request_swap_orders_action);
    std::string peerMessage = "\x0a\x07order-7 and some bytes";
    peerMessage += '\0';
    peerMessage += '\xff';
    const std::string clientData("\x08\x01\x10\x01", 4);
    const std::string orderRequest = swapOrders.SerializeAsString();

    const auto transient = ReadPayload<transient_payload::TransientPayload>(
        json(transient_payload::TransientPayload(kClient, kPeer, peerMessage)), kLogger);
    const auto data = ReadPayload<client_data_payload::ClientDataPayload>(
        json(client_data_payload::ClientDataPayload(kClient, clientData)), kLogger);
    const auto request = ReadPayload<order_request::OrderRequestPayload>(
        json(order_request::OrderRequestPayload(kClient, orderRequest)), kLogger);
    ASSERT_TRUE(transient && data && request);
    EXPECT_EQ(transient->DecodeData(kLogger), peerMessage);
    EXPECT_EQ(data->DecodeData(kLogger), clientData);
    EXPECT_EQ(request->DecodeData(kLogger), orderRequest);

    // A relayed message whose data is damaged delivers nothing, never an empty message.
    transient_payload::TransientPayload damaged = *transient;
    damaged.data[7] = '*';
    EXPECT_FALSE(damaged.DecodeData(kLogger));
    client_data_payload::ClientDataPayload cut = *data;
    cut.data = cut.data.substr(0, 8);
    EXPECT_FALSE(cut.DecodeData(kLogger));
    order_request::OrderRequestPayload garbled = *request;
    garbled.data = "CA E=";
    EXPECT_FALSE(garbled.DecodeData(kLogger));
}

TEST(ProtocolFrameTest, EveryRequestGetsAFreshBracedLowerCaseId)
{
    const json payload = approve_accept_order_payload::ApproveAcceptOrderPayload { { kClient }, "order-7" };
    const QString first = WriteRequest(method::kApproveAcceptOrder, payload);
    const QString second = WriteRequest(method::kApproveAcceptOrder, payload);
    const QRegularExpression ending(R"re(, "id": "(\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\})"\}$)re");
    const auto firstId = ending.match(first);
    const auto secondId = ending.match(second);
    ASSERT_TRUE(firstId.hasMatch()) << first.toStdString();
    ASSERT_TRUE(secondId.hasMatch()) << second.toStdString();
    EXPECT_EQ(firstId.captured(1).size(), 38);
    EXPECT_NE(firstId.captured(1), secondId.captured(1));
}

TEST(ProtocolFrameTest, PayloadTextIsWrittenAsItIs)
{
    // Non-ASCII text stays raw UTF-8, template markers inside the payload are not filled, and
    // bytes that are not UTF-8 are replaced instead of failing the write.
    const json payload = decline_accept_order_payload::DeclineAcceptOrderPayload { { kClient }, "%3 %1", "zu spät: 5 €\xff" };
    const QString frame = WriteRequest(method::kDeclineAcceptOrder, payload, kRequestId);
    EXPECT_EQ(frame.toStdString(),
        Request(method::kDeclineAcceptOrder,
            "{" + kClientMember + R"(,"order_id":"%3 %1","reason":"zu spät: 5 €)" + "\xef\xbf\xbd" + R"("})"));
}

TEST(ProtocolFrameTest, ServerAnswerReachesTheClientAsAResponse)
{
    const json payload = delete_orders_payload::DeleteOrdersPayload { { kClient }, { "order-7" } };
    RecordingVisitor server;
    ASSERT_TRUE(ReadFrame(WriteRequest(method::kDeleteOrders, payload, kRequestId), server, kalvren::log::OrderServiceServer));
    ASSERT_EQ(server.kind, "request");

    RecordingVisitor client;
    const JsonRpcError refusal(403, "not the maker of order-7");
    ASSERT_TRUE(ReadFrame(QString::fromStdString(server.request.CreateErrorResponse(refusal)), client, kLogger));
    ASSERT_EQ(client.kind, "response");
    EXPECT_EQ(client.response.Id(), kRequestId);
    ASSERT_TRUE(client.response.GetError());
    EXPECT_EQ(client.response.GetError()->Message(), "not the maker of order-7");
}

TEST(ProtocolFrameTest, DropsFramesThatAreNotRecords)
{
    const std::string deep = std::string(kMaxFrameDepth + 8, '[') + std::string(kMaxFrameDepth + 8, ']');
    const std::string tooLong = R"({"jsonrpc": "2.0", "method": "update", "params": {"x":")"
        + std::string(kMaxFrameBytes, 'a') + "\"}}";
    const struct {
        const char* name;
        std::string frame;
    } cases[] = {
        { "empty", "" },
        { "not JSON", "hello" },
        { "cut short", R"({"jsonrpc": "2.0", "method": "update", "params": {)" },
        { "null", "null" },
        { "an array", R"([{"jsonrpc": "2.0", "method": "update", "params": {}}])" },
        { "no version", R"({"method": "update", "params": {}})" },
        { "a method that is not a text", R"({"jsonrpc": "2.0", "method": 5, "params": {}})" },
        { "an id that is not a text", R"({"jsonrpc": "2.0", "method": "client_data", "params": {}, "id": 7})" },
        { "nested too deep", R"({"jsonrpc": "2.0", "method": "update", "params": )" + deep + "}" },
        { "deep nesting alone", std::string(100000, '[') },
        { "too long", tooLong },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingVisitor visitor;
        bool read = true;
        EXPECT_NO_THROW(read = ReadFrame(QString::fromStdString(c.frame), visitor, kLogger));
        EXPECT_FALSE(read);
        EXPECT_EQ(visitor.records, 0);
    }

    // Comments are allowed, and an unknown method is the visitor's to ignore.
    RecordingVisitor visitor;
    EXPECT_TRUE(ReadFrame(R"({"jsonrpc": "2.0", /* from the service */ "method": "motd", "params": {}})", visitor, kLogger));
    EXPECT_EQ(visitor.method, "motd");
}

// A list over the bound keeps one element more than the bound, wherever it is; lists within
// the bound, and the members of their elements, stay whole.
TEST(ProtocolFrameTest, ListsBeyondTheBoundKeepOneElementMore)
{
    const QString frame = R"({"jsonrpc": "2.0", "method": "m", "params": {
        "long": [{"a": [1, 2, 3, 4, 5]}, 2, [3], {"b": 4}, 5, 6, 7],
        "short": [1, 2, 3], "deep": {"inner": [1, 2, 3, 4, 5, 6]}}})";
    RecordingVisitor visitor;
    ASSERT_TRUE(ReadFrame(frame, visitor, kLogger, 3));
    EXPECT_EQ(visitor.params,
        json::parse(R"({"long": [{"a": [1, 2, 3, 4]}, 2, [3], {"b": 4}], "short": [1, 2, 3],
            "deep": {"inner": [1, 2, 3, 4]}})"));

    RecordingVisitor unbounded;
    ASSERT_TRUE(ReadFrame(frame, unbounded, kLogger));
    EXPECT_EQ(unbounded.params.at("long").size(), 7U);
}

} // namespace protocol_frame_test
