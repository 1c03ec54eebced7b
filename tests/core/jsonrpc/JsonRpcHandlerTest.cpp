#include "jsonrpc/JsonRpcHandler.h"
#include "jsonrpc/JsonRpcRequest.h"
#include "jsonrpc/JsonRpcResponse.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>
#include <utility>
#include <vector>

namespace json_rpc_handler_test {

using namespace kalvren::core::jsonrpc;
using nlohmann::json;

// Keeps what each overload was shown.
class RecordingVisitor final : public IGenericJsonRpcVisitor {
public:
    void Visit(const JsonRpcMessage&) override { kinds.push_back("message"); }
    void Visit(const JsonRpcNotification& n) override
    {
        kinds.push_back("notification");
        notification = n;
    }
    void Visit(const JsonRpcRequest& r) override
    {
        kinds.push_back("request");
        request = r;
    }
    void Visit(const JsonRpcResponse& r) override
    {
        kinds.push_back("response");
        response = r;
    }

    std::vector<std::string> kinds;
    JsonRpcNotification notification;
    JsonRpcRequest request;
    JsonRpcResponse response;
};

const char* kId = "{67c8770b-44f1-410a-ab9a-f9b5446f13ee}";

TEST(JsonRpcHandlerTest, SortsByMembers)
{
    struct Case {
        std::string frame;
        const char* kind;
    };
    const std::string id = std::string("\"") + kId + "\"";
    const Case cases[] = {
        { R"({"jsonrpc":"2.0","method":"update","params":[1]})", "notification" },
        { R"({"jsonrpc":"2.0","method":"get_orders","params":{},"id":)" + id + "}", "request" },
        { R"({"jsonrpc":"2.0","result":{"message":"OK"},"id":)" + id + "}", "response" },
        { R"({"jsonrpc":"2.0","error":{"code":1},"id":)" + id + "}", "response" },
        { R"({"method":"m","id":)" + id + "}", "" },
        { R"({"jsonrpc":"2.0","id":)" + id + "}", "" },
        { "[1,2]", "" },
        { "\"text\"", "" },
    };
    for (const auto& c : cases) {
        RecordingVisitor visitor;
        const bool handled = JsonRpcHandler::Handle(json::parse(c.frame), visitor);
        EXPECT_EQ(handled, *c.kind != '\0') << c.frame;
        EXPECT_EQ(visitor.kinds, *c.kind ? std::vector<std::string> { c.kind } : std::vector<std::string> {})
            << c.frame;
    }
}

TEST(JsonRpcHandlerTest, MalformedFramesAreDroppedWithoutException)
{
    for (const char* frame : {
             R"({"jsonrpc":2,"method":"update"})",
             R"({"jsonrpc":"2.0","method":7})",
             R"({"jsonrpc":"2.0","method":"m","id":5})",
             R"({"jsonrpc":"2.0","id":"x","result":{"error":{"code":"1","message":"m"}}})",
             R"({"jsonrpc":"2.0","id":"x","result":{"error":{"code":1,"message":false}}})",
             R"({"jsonrpc":"2.0","id":"x","result":{"error":[]}})",
             R"({"jsonrpc":null,"id":"x","result":{}})",
         }) {
        RecordingVisitor visitor;
        EXPECT_NO_THROW(EXPECT_FALSE(JsonRpcHandler::Handle(json::parse(frame), visitor))) << frame;
        EXPECT_TRUE(visitor.kinds.empty()) << frame;
    }
}

TEST(JsonRpcHandlerTest, ResponsesHoldResultOrErrorInsideResult)
{
    RecordingVisitor visitor;
    JsonRpcHandler::Handle(json::parse(std::string(R"({"jsonrpc":"2.0","result":{"message":"hi"},"id":")") + kId + "\"}"), visitor);
    ASSERT_TRUE(visitor.response.Result());
    EXPECT_EQ((*visitor.response.Result())["message"], "hi");
    EXPECT_EQ(visitor.response.Id(), QUuid(kId));

    JsonRpcHandler::Handle(json::parse(R"({"jsonrpc":"2.0","data":1,
        "result":{"error":{"code":2,"message":"x"}},"id":"not a uuid"})"), visitor);
    EXPECT_FALSE(visitor.response.Result());
    ASSERT_TRUE(visitor.response.GetError());
    EXPECT_EQ(visitor.response.GetError()->Code(), 2);
    EXPECT_EQ(visitor.response.GetError()->Message(), "x");
    EXPECT_TRUE(visitor.response.GetError()->Data().is_null());
    EXPECT_TRUE(visitor.response.Id().isNull());

    JsonRpcHandler::Handle(json::parse(R"({"jsonrpc":"2.0","result":{"error":{"code":2,"message":"x","data":[1]}},"id":"x"})"), visitor);
    EXPECT_EQ(visitor.response.GetError()->Data(), json::parse("[1]"));

    // A fractional code is cut toward zero and one beyond the 64-bit range held at its end:
    // converting such a double directly is undefined.
    for (const auto& [code, read] : std::vector<std::pair<const char*, std::int64_t>> {
             { "-7.9", -7 },
             { "1e300", std::numeric_limits<std::int64_t>::max() },
             { "-1e300", std::numeric_limits<std::int64_t>::min() },
         }) {
        JsonRpcHandler::Handle(json::parse(std::string(R"({"jsonrpc":"2.0","result":{"error":{"code":)") + code
                                   + R"(,"message":"x"}},"id":"x"})"),
            visitor);
        ASSERT_TRUE(visitor.response.GetError()) << code;
        EXPECT_EQ(visitor.response.GetError()->Code(), read) << code;
    }

    JsonRpcHandler::Handle(json::parse(R"({"jsonrpc":"2.0","result":true,"id":"x"})"), visitor);
    EXPECT_FALSE(visitor.response.Result());
    EXPECT_FALSE(visitor.response.GetError());
}

TEST(JsonRpcHandlerTest, RecordsWriteTheirJsonForms)
{
    const JsonRpcRequest request(json::parse(std::string(R"({"jsonrpc":"2.0","method":"m","params":null,"id":")") + kId + "\"}"));
    json out;
    request.ToJson(out);
    EXPECT_EQ(out.dump(), std::string(R"({"id":")") + kId + R"(","jsonrpc":"2.0","method":"m","params":null})");

    json error;
    JsonRpcError(-1, "bad").ToJson(error);
    EXPECT_EQ(error.dump(), R"({"error":{"code":-1,"message":"bad"}})");

    const JsonRpcResponse response(json::parse(R"({"jsonrpc":"2.0","result":{"error":{"code":3,"message":"m"}},"id":"x"})"));
    json written;
    response.ToJson(written);
    EXPECT_EQ(written["result"], json::parse(R"({"error":{"code":3,"message":"m"}})"));
}

TEST(JsonRpcHandlerTest, AnswerTexts)
{
    const JsonRpcRequest request(json::parse(std::string(R"({"jsonrpc":"2.0","method":"m","id":")") + kId + "\"}"));
    EXPECT_EQ(request.CreateSuccessResponse(),
        std::string(R"({"jsonrpc": "2.0", "result": {"message":"OK"}, "id": ")") + kId + "\"}");
    EXPECT_EQ(request.CreateErrorResponse(JsonRpcError(5, "é")),
        std::string(R"({"jsonrpc": "2.0", "result": {"error":{"code":5,"message":"é"}}, "id": ")") + kId + "\"}");
    EXPECT_EQ(JsonRpcRequest().CreateSuccessResponse(),
        R"({"jsonrpc": "2.0", "result": {"message":"OK"}, "id": "{00000000-0000-0000-0000-000000000000}"})");
}

} // namespace json_rpc_handler_test
