#include "ethereum/RequestBlockTimeStamp.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace request_block_time_stamp_test {

using kalvren::core::Error;
using kalvren::web3::RequestBlockTimeStamp;
using nlohmann::json;

TEST(RequestBlockTimeStampTest, AsksForTheBlockByItsQuantityWithoutTransactions)
{
    struct Case {
        uint128_t block;
        std::string param;
    };
    for (const Case& c : std::vector<Case> { { 0, "0x0" }, { 10, "0xa" }, { 4096, "0x1000" } }) {
        const RequestBlockTimeStamp request(c.block);
        const json text = json::parse(request.GetRequestText().toStdString());
        EXPECT_EQ(text["method"], "eth_getBlockByNumber");
        EXPECT_EQ(text["params"], json::array({ c.param, false }));
    }
}

TEST(RequestBlockTimeStampTest, ReadsTheTimeStampOrFails)
{
    struct Case {
        const char* name;
        std::string answer;
        std::string expected;
    };
    const std::vector<Case> cases = {
        { "block", R"({"result":{"number":"0xa","timestamp":"0x5f5e1000"}})", "1600000000" },
        { "unknown block", R"({"result":null})", "error 4 Block not found" },
        { "no time stamp", R"({"result":{"number":"0xa"}})", "error 2 Malformed JsonRpc answer;" },
        { "numeric time stamp", R"({"result":{"timestamp":5}})", "error 2 Malformed JsonRpc answer;" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestBlockTimeStamp request(10);
        request.ProcessResponse(json::parse(c.answer));
        try {
            EXPECT_EQ(request.GetResult(std::chrono::milliseconds(0)).str(), c.expected);
        } catch (const Error& error) {
            EXPECT_EQ("error " + std::to_string(error.code) + " " + error.message, c.expected);
        }
    }
}

} // namespace request_block_time_stamp_test
