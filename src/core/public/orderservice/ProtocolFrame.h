#pragma once

#include "common/Log.h"
#include "jsonrpc/IGenericJsonRpcVisitor.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <limits>
#include <string_view>

namespace kalvren::orderservice {

// The largest text frame either side reads, in UTF-8 bytes.
inline constexpr std::size_t kMaxFrameBytes = 16 * 1024 * 1024;

// The deepest nesting a frame may have; orders need six levels.
inline constexpr int kMaxFrameDepth = 32;

// {"jsonrpc": "2.0", "method": "<method>", "params": <payload>, "id": "<id>"} with the payload
// written compactly, members sorted by name and non-ASCII text as raw UTF-8. The id is a new
// random uuid unless one is given; it is written braced and in lower case.
QString WriteRequest(std::string_view method, const nlohmann::json& payload, const QUuid& id = QUuid::createUuid());

// {"jsonrpc": "2.0", "method": "<method>", "params": <payload>}, the payload as for a request.
QString WriteNotification(std::string_view method, const nlohmann::json& payload);

// Parses one received text frame (comments allowed) and shows it to `visitor` as a request, a
// notification or a response. False, with a line on `logger`, when the frame is dropped: over
// kMaxFrameBytes, nested deeper than kMaxFrameDepth, not JSON, or not a JSON-RPC record.
// A list longer than `maxListLength` keeps only its first maxListLength + 1 elements: enough
// for the reader to refuse it as too long, without the memory of the rest.
bool ReadFrame(const QString& frame, kalvren::core::jsonrpc::IGenericJsonRpcVisitor& visitor,
    kalvren::log::Instance logger, std::size_t maxListLength = std::numeric_limits<std::size_t>::max());
// The same for a frame's UTF-8 bytes, measured before anything else reads them.
bool ReadUtf8Frame(const QByteArray& frame, kalvren::core::jsonrpc::IGenericJsonRpcVisitor& visitor,
    kalvren::log::Instance logger, std::size_t maxListLength = std::numeric_limits<std::size_t>::max());

} // namespace kalvren::orderservice
