// The messages one client sends another through the order-book service: the packed "data" of
// a payload (zlib in base64) or its plain base64 form, and the protobuf messages inside. The
// first input byte picks the form: packed, plain, or the protobuf bytes themselves. Nothing
// raises an exception; what unpacks packs back to the same bytes, and a message that parses
// writes bytes that parse to the same message.

#include "orderservice/DataPacking.h"
#include "support/FuzzInput.h"

#include "client-data.pb.h"
#include "generic-p2p-message.pb.h"
#include "message-queue.pb.h"
#include "order-request.pb.h"

#include <cstdint>
#include <optional>
#include <string>

namespace {

using namespace kalvren::orderservice;
using kalvren::fuzz::Require;
namespace protocol = kalvren::peertopeer::protocol;

constexpr auto kLog = kalvren::log::OrderServiceClient;

std::optional<std::string> Unpacked(std::uint8_t form, const std::string& text)
{
    switch (form % 3) {
    case 0: {
        const auto bytes = UnpackData(text, kLog);
        if (bytes)
            Require(UnpackData(PackData(*bytes), kLog) == bytes, "data that does not pack back to itself");
        return bytes;
    }
    case 1: {
        const auto bytes = DecodePlainData(text, kLog);
        if (bytes)
            Require(DecodePlainData(EncodePlainData(*bytes), kLog) == bytes, "plain data that does not write back");
        return bytes;
    }
    default:
        return text;
    }
}

template <typename Message> void ParseBack(const std::string& bytes)
{
    Message message;
    if (!message.ParseFromString(bytes))
        return;
    const std::string written = message.SerializeAsString();
    Message reread;
    Require(reread.ParseFromString(written), "a message whose written bytes do not parse");
    Require(reread.SerializeAsString() == written, "a message that parses back as another");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kalvren::fuzz::FuzzInput input(data, size);
    const std::uint8_t form = input.TakeByte();
    const auto bytes = Unpacked(form, input.Text());
    if (!bytes)
        return 0;
    ParseBack<protocol::GenericP2pMessage>(*bytes);
    ParseBack<protocol::GenericP2pMessageArray>(*bytes);
    ParseBack<protocol::MessageQueueArray>(*bytes);
    ParseBack<protocol::ClientData>(*bytes);
    ParseBack<protocol::OrderRequest>(*bytes);
    return 0;
}
