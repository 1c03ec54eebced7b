#include "electrum/LineJson.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace line_json_test {

using kalvren::electrum::kMaxJsonDepth;
using kalvren::electrum::ReadLineJson;

std::string Nested(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

// Only the nesting of arrays and objects counts, never brackets inside a string, whatever its
// escapes; a line nested past the limit is refused before any tree is built.
TEST(LineJsonTest, OnlyArraysAndObjectsNestedPastTheLimitAreRefused)
{
    const struct {
        const char* name;
        std::string line;
        bool read;
    } rows[] = {
        { "at the limit", Nested(kMaxJsonDepth), true },
        { "one past it", Nested(kMaxJsonDepth + 1), false },
        { "objects past it", [] {
              std::string text;
              for (int level = 0; level <= kMaxJsonDepth; ++level)
                  text += "{\"a\":";
              text += "1";
              return text + std::string(kMaxJsonDepth + 1, '}');
          }(),
            false },
        { "brackets in a string", "[\"" + std::string(200, '[') + "\"]", true },
        { "after an escaped quote", "[\"\\\"" + std::string(200, '{') + "\"]", true },
        { "after an escaped backslash", "[\"\\\\\"," + Nested(kMaxJsonDepth) + "]", false },
        { "not JSON", "[1,", false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ReadLineJson(QByteArray::fromStdString(row.line)).has_value(), row.read);
    }
}

// A long list, as a flooded script's history is, reads whole.
TEST(LineJsonTest, ALongListReadsWhole)
{
    std::string line = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":[";
    constexpr int kEntries = 30000;
    for (int entry = 0; entry < kEntries; ++entry)
        line += std::string(entry == 0 ? "" : ",") + "{\"tx_hash\":\"" + std::string(64, 'a') + "\",\"height\":" + std::to_string(entry) + "}";
    line += "]}";
    const auto value = ReadLineJson(QByteArray::fromStdString(line));
    ASSERT_TRUE(value);
    ASSERT_EQ(value->at("result").size(), static_cast<std::size_t>(kEntries));
    EXPECT_EQ(value->at("result").back().at("height"), kEntries - 1);
}

} // namespace line_json_test
