// A text frame from the order-book service (or, on the server, from a client) and the payloads
// it carries. Any frame is read or dropped without an exception, the client's unbounded way
// and the server's with a bound on lists; each payload type is tried on the "params" of every
// request and notification, and a payload that is read writes JSON that reads back the same.

#include "jsonrpc/IGenericJsonRpcVisitor.h"
#include "jsonrpc/JsonRpcRequest.h"
#include "jsonrpc/JsonRpcResponse.h"
#include "orderservice/AcceptOrderPayload.h"
#include "orderservice/ApproveAcceptOrderPayload.h"
#include "orderservice/ClientDataPayload.h"
#include "orderservice/DeclineAcceptOrderPayload.h"
#include "orderservice/DeleteOrdersPayload.h"
#include "orderservice/OrderRequestPayload.h"
#include "orderservice/OrdersPayload.h"
#include "orderservice/PayloadReader.h"
#include "orderservice/ProtocolFrame.h"
#include "orderservice/SessionIdPayload.h"
#include "orderservice/SetCommissionPayload.h"
#include "orderservice/SwapPayload.h"
#include "orderservice/TransientPayload.h"
#include "orderservice/UpdatePayload.h"
#include "support/FuzzInput.h"

#include <cstdint>

namespace {

using namespace kalvren::orderservice;
using kalvren::fuzz::Require;
namespace jsonrpc = kalvren::core::jsonrpc;

constexpr auto kLog = kalvren::log::OrderServiceClient;

template <typename Payload> void ReadBack(const nlohmann::json& params)
{
    const auto payload = ReadPayload<Payload>(params, kLog);
    if (!payload)
        return;
    const nlohmann::json written = *payload;
    const auto reread = ReadPayload<Payload>(written, kLog);
    Require(reread.has_value(), "a payload whose written JSON does not read");
    Require(nlohmann::json(*reread) == written, "a payload that reads back as another");
}

void ReadEveryPayload(const nlohmann::json& params)
{
    ReadBack<accept_order_payload::AcceptOrderPayload>(params);
    ReadBack<approve_accept_order_payload::ApproveAcceptOrderPayload>(params);
    ReadBack<client_data_payload::ClientDataPayload>(params);
    ReadBack<decline_accept_order_payload::DeclineAcceptOrderPayload>(params);
    ReadBack<delete_orders_payload::DeleteOrdersPayload>(params);
    ReadBack<order_request::OrderRequestPayload>(params);
    ReadBack<orders_payload::OrdersPayload>(params);
    ReadBack<session_id_payload::SessionIdPayload>(params);
    ReadBack<set_commission_payload::SetCommissionPayload>(params);
    ReadBack<swap_payload::SwapPayload>(params);
    ReadBack<transient_payload::TransientPayload>(params);
    ReadBack<update_payload::UpdatePayload>(params);
}

class PayloadVisitor final : public jsonrpc::IGenericJsonRpcVisitor {
public:
    void Visit(const jsonrpc::JsonRpcMessage&) override {}
    void Visit(const jsonrpc::JsonRpcNotification& notification) override { ReadEveryPayload(notification.Params()); }
    void Visit(const jsonrpc::JsonRpcRequest& request) override { ReadEveryPayload(request.Params()); }
    void Visit(const jsonrpc::JsonRpcResponse& response) override
    {
        (void)response.Id().toString();
        if (response.Result())
            (void)response.Result()->dump();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString frame = kalvren::fuzz::FuzzInput(data, size).Utf8();
    PayloadVisitor visitor;
    ReadFrame(frame, visitor, kLog);
    ReadFrame(frame, visitor, kLog, 2);
    return 0;
}
