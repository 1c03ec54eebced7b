#include "electrum/LineJson.h"

#include <nlohmann/json.hpp>

namespace kalvren::electrum {

std::optional<nlohmann::json> ReadLineJson(const QByteArray& line)
{
    bool tooDeep = false;
    const auto keepShallow = [&tooDeep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > kMaxJsonDepth)
            tooDeep = true;
        return !tooDeep;
    };
    auto value = nlohmann::json::parse(line.constData(), line.constData() + line.size(), keepShallow, false);
    if (value.is_discarded() || tooDeep)
        return std::nullopt;
    return value;
}

} // namespace kalvren::electrum
