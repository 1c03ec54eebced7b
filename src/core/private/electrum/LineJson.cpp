#include "electrum/LineJson.h"

#include <nlohmann/json.hpp>

namespace kalvren::electrum {

namespace {

// Whether the arrays and objects of `text` nest at most `limit` deep, read outside its strings in
// one pass: a parser's own depth callback costs far more on long lists. Text that is not JSON is
// the parser's to refuse.
bool NestsWithin(const QByteArray& text, int limit)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if ((c == '[' || c == '{') && ++depth > limit)
            return false;
        else if (c == ']' || c == '}')
            --depth;
    }
    return true;
}

} // namespace

std::optional<nlohmann::json> ReadLineJson(const QByteArray& line)
{
    if (!NestsWithin(line, kMaxJsonDepth))
        return std::nullopt;
    auto value = nlohmann::json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

} // namespace kalvren::electrum
