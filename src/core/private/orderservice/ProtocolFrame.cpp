#include "orderservice/ProtocolFrame.h"

#include "jsonrpc/JsonRpcHandler.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <utility>
#include <vector>

namespace kalvren::orderservice {
namespace {

QString CompactPayloadText(const nlohmann::json& payload)
{
    // Invalid UTF-8 in a text member becomes U+FFFD instead of failing the write.
    return QString::fromStdString(payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

QString MethodText(std::string_view method)
{
    return QString::fromUtf8(method.data(), static_cast<int>(method.size()));
}

} // namespace

QString WriteRequest(std::string_view method, const nlohmann::json& payload, const QUuid& id)
{
    // One multi-argument arg() fills each marker once, so a payload holding "%3" stays as it is.
    return QStringLiteral(R"({"jsonrpc": "2.0", "method": "%1", "params": %2, "id": "%3"})")
        .arg(MethodText(method), CompactPayloadText(payload), id.toString(QUuid::WithBraces));
}

QString WriteNotification(std::string_view method, const nlohmann::json& payload)
{
    return QStringLiteral(R"({"jsonrpc": "2.0", "method": "%1", "params": %2})")
        .arg(MethodText(method), CompactPayloadText(payload));
}

bool ReadFrame(const QString& frame, kalvren::core::jsonrpc::IGenericJsonRpcVisitor& visitor,
    kalvren::log::Instance logger, std::size_t maxListLength)
{
    // Every UTF-16 unit takes at least one UTF-8 byte, so the length is checked before converting.
    if (static_cast<std::size_t>(frame.size()) > kMaxFrameBytes) {
        KLOG(logger, kalvren::log::warning) << "frame dropped: over " << kMaxFrameBytes << " bytes";
        return false;
    }
    return ReadUtf8Frame(frame.toUtf8(), visitor, logger, maxListLength);
}

bool ReadUtf8Frame(const QByteArray& text, kalvren::core::jsonrpc::IGenericJsonRpcVisitor& visitor,
    kalvren::log::Instance logger, std::size_t maxListLength)
{
    if (static_cast<std::size_t>(text.size()) > kMaxFrameBytes) {
        KLOG(logger, kalvren::log::warning) << "frame dropped: over " << kMaxFrameBytes << " bytes";
        return false;
    }
    // Deep values are discarded while parsing, so no deep tree is ever built, copied or freed;
    // so are the elements of a list beyond its bound, each once it is read.
    bool tooDeep = false;
    // The depth of each list being read, with the elements it has kept.
    std::vector<std::pair<int, std::size_t>> lists;
    const auto keep = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        using Event = nlohmann::json::parse_event_t;
        if (depth > kMaxFrameDepth)
            tooDeep = true;
        if (tooDeep)
            return false;
        if (event == Event::array_start) {
            lists.emplace_back(depth, 0);
            return true;
        }
        if (event == Event::array_end)
            lists.pop_back();
        // An element of the innermost list is complete: a value, or the end of an object or list.
        const bool element = event == Event::value || event == Event::object_end || event == Event::array_end;
        if (!element || lists.empty() || lists.back().first + 1 != depth)
            return true;
        return lists.back().second++ <= maxListLength;
    };
    const auto document = nlohmann::json::parse(text.constData(), text.constData() + text.size(), keep,
        /*allow_exceptions=*/false, /*ignore_comments=*/true);
    if (tooDeep) {
        KLOG(logger, kalvren::log::warning) << "frame dropped: nested deeper than " << kMaxFrameDepth;
        return false;
    }
    if (document.is_discarded() || document.is_null()) {
        KLOG(logger, kalvren::log::warning) << "frame dropped: not JSON";
        return false;
    }
    if (!kalvren::core::jsonrpc::JsonRpcHandler::Handle(document, visitor)) {
        KLOG(logger, kalvren::log::warning) << "frame dropped: not a JSON-RPC record";
        return false;
    }
    return true;
}

} // namespace kalvren::orderservice
