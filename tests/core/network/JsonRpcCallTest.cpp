#include "network/JsonRpcCall.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace json_rpc_call_test {

using kalvren::core::Error;
using nlohmann::json;
using namespace std::chrono_literals;

using Kind = Error::Kind;

// A client that names every error of its server a refusal.
Kind AnyIsRefused(std::int32_t, const std::string&) { return Kind::Refused; }

// A request whose result is a text, as the request classes shape it.
class TextRequest final : public kalvren::core::JsonRpcCall<std::string> {
public:
    void ProcessResponse(const json& answer) override
    {
        if (ProcessError(answer, &AnyIsRefused))
            return;
        const auto result = answer.find("result");
        if (result != answer.end() && result->is_string())
            SettleWithValue(result->get<std::string>());
    }
};

// Waits on a worker thread, as every caller in the program does.
template <typename F> auto OnWorker(F&& wait)
{
    std::packaged_task<std::string()> task(std::forward<F>(wait));
    auto future = task.get_future();
    std::thread(std::move(task)).join();
    return future;
}

Error ErrorOf(std::future<std::string>& future)
{
    try {
        future.get();
    } catch (const Error& e) {
        return e;
    }
    ADD_FAILURE() << "expected an Error";
    return {};
}

TEST(JsonRpcCallTest, AnswerSettlesOnceAndTheFirstResultStays)
{
    auto request = std::make_shared<TextRequest>();
    request->ProcessResponse(json { { "result", "first" } });
    request->ProcessResponse(json { { "result", "second" } });
    request->SetError(Error(7, "late"));
    EXPECT_TRUE(request->IsAnswered());
    auto result = OnWorker([&] { return request->GetResult(10ms); });
    EXPECT_EQ(result.get(), "first");
}

// The server's own errors are of the kind its client names; a malformed answer is of none.
TEST(JsonRpcCallTest, ErrorAnswers)
{
    struct Case {
        const char* answer;
        std::int32_t code;
        const char* message;
    };
    const Case cases[] = {
        { R"({"error": {"code": -32601, "message": "Method not found"}})", -32601, "Method not found" },
        { R"({"error": {"code": 2.9, "message": "x"}})", 2, "x" },
        { R"({"error": {"code": true, "message": "x"}})", 1, "x" },
        { R"({"result": "ignored", "error": {"code": 5, "message": "both"}})", 5, "both" },
        { "null", 2, "Malformed JsonRpc answer;" },
        // electrs sends its errors as the bare text.
        { R"({"jsonrpc": "2.0", "id": 7, "error": "Too many history entries"})", 1, "Too many history entries" },
        { R"({"error": ""})", 1, "" },
        { R"({"error": 5})", 2, "Malformed JsonRpc answer;" },
        { R"({"error": ["text"]})", 2, "Malformed JsonRpc answer;" },
        { R"({"error": {"code": "5", "message": "x"}})", 2, "Malformed JsonRpc answer;" },
        { R"({"error": {"code": 5}})", 2, "Malformed JsonRpc answer;" },
        // Codes beyond 32 bits would otherwise wrap into another code, or be undefined as floats.
        { R"({"error": {"code": 2147483647, "message": "x"}})", 2147483647, "x" },
        { R"({"error": {"code": -2147483648, "message": "x"}})", -2147483647 - 1, "x" },
        { R"({"error": {"code": 4294967297, "message": "x"}})", 2, "Malformed JsonRpc answer;" },
        { R"({"error": {"code": -2147483649, "message": "x"}})", 2, "Malformed JsonRpc answer;" },
        { R"({"error": {"code": 18446744073709551615, "message": "x"}})", 2, "Malformed JsonRpc answer;" },
        { R"({"error": {"code": 1e300, "message": "x"}})", 2, "Malformed JsonRpc answer;" },
        { R"({"error": {"code": -1e19, "message": "x"}})", 2, "Malformed JsonRpc answer;" },
    };
    for (const auto& c : cases) {
        auto request = std::make_shared<TextRequest>();
        request->ProcessResponse(json::parse(c.answer));
        auto result = OnWorker([&] { return request->GetResult(10ms); });
        const Error error = ErrorOf(result);
        EXPECT_EQ(error.code, c.code) << c.answer;
        EXPECT_EQ(error.message, c.message) << c.answer;
        const bool malformed = std::string(c.message) == "Malformed JsonRpc answer;";
        EXPECT_EQ(error.kind, malformed ? Kind::None : Kind::Refused) << c.answer;
    }
    auto request = std::make_shared<TextRequest>();
    EXPECT_TRUE(request->ProcessError(json::parse("{", nullptr, false), &AnyIsRefused));
    auto unread = OnWorker([&] { return request->GetResult(10ms); });
    EXPECT_EQ(ErrorOf(unread).kind, Kind::None);
}

TEST(JsonRpcCallTest, TimeOutWinsOverALateAnswer)
{
    auto request = std::make_shared<TextRequest>();
    auto result = OnWorker([&] { return request->GetResult(5ms); });
    const Error error = ErrorOf(result);
    EXPECT_EQ(error.code, 3);
    EXPECT_EQ(error.message, "timeout");
    request->ProcessResponse(json { { "result", "late" } });
}

TEST(JsonRpcCallTest, ResultOfTheWrongTypeEndsInTimeOut)
{
    auto request = std::make_shared<TextRequest>();
    request->ProcessResponse(json { { "result", 42 } });
    EXPECT_FALSE(request->IsAnswered());
    auto result = OnWorker([&] { return request->GetResult(5ms); });
    EXPECT_EQ(ErrorOf(result).code, 3);
}

TEST(JsonRpcCallTest, AnswerFromAnotherThreadWakesTheWaiter)
{
    auto request = std::make_shared<TextRequest>();
    std::thread transport([request] {
        std::this_thread::sleep_for(5ms);
        request->ProcessResponse(json { { "result", "answer" } });
    });
    auto result = OnWorker([&] { return request->GetResult(5000ms); });
    transport.join();
    EXPECT_EQ(result.get(), "answer");
}

TEST(JsonRpcCallTest, WaitOnTheTransportThreadFailsAtOnce)
{
    auto request = std::make_shared<TextRequest>();
    const auto start = std::chrono::steady_clock::now();
    try {
        request->GetResult(60s);
        FAIL() << "expected a time-out";
    } catch (const Error& e) {
        EXPECT_EQ(e.code, 3);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(JsonRpcCallTest, DestroyedUnansweredRequestThrowsNothing)
{
    EXPECT_NO_THROW({ TextRequest request; });
}

TEST(JsonRpcCallTest, DistinctIds)
{
    TextRequest a;
    TextRequest b;
    EXPECT_FALSE(a.GetId().isNull());
    EXPECT_NE(a.GetId(), b.GetId());
}

} // namespace json_rpc_call_test
