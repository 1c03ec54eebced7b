#pragma once

#include <QByteArray>

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace kalvren::electrum {

// Electrum answers nest a few levels; a deeper value is hostile and would exhaust the stack
// when written back as text.
inline constexpr int kMaxJsonDepth = 64;

// One line received from an Electrum server as JSON; nothing when it is not JSON or nests
// deeper than kMaxJsonDepth, in which case no deep tree is ever built.
std::optional<nlohmann::json> ReadLineJson(const QByteArray& line);

} // namespace kalvren::electrum
