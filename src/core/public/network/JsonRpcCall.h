#pragma once

#include "network/Error.h"
#include "network/INetworkMessage.h"

#include <QCoreApplication>
#include <QThread>

#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <limits>
#include <optional>
#include <string>

namespace kalvren::core {

// A pending JSON-RPC call whose answer becomes a T, or an Error thrown to the one waiting caller.
// Request classes derive from one instance, build their request text, and implement
// ProcessResponse: ProcessError first, then the result, then SettleWithValue.
template <typename T> class JsonRpcCall : public INetworkMessage {
public:
    JsonRpcCall() = default;

    ~JsonRpcCall() override { SetError(Error(2, "Message expired")); }

    // Waits up to `wait` for the answer without taking it; whether it came. The waiting
    // caller's, before GetResult; never on the thread that delivers answers.
    bool AwaitAnswer(std::chrono::milliseconds wait)
    {
        return !IsTransportThread() && Future().wait_for(wait) == std::future_status::ready;
    }

    // Waits for the answer until the time-out. Called once per request, never on the thread
    // that delivers answers (the application's main thread): that wait could only time out,
    // so it fails at once with code 3.
    T GetResult(std::chrono::milliseconds timeout)
    {
        auto& future = Future();
        if (IsTransportThread()) {
            SetError(Error(Error::kNoAnswer, "timeout"));
        } else {
            const auto status = future.wait_until(std::chrono::steady_clock::now() + timeout);
            if (status == std::future_status::timeout)
                SetError(Error(Error::kNoAnswer, "timeout"));
            else if (status == std::future_status::deferred)
                SetError(Error(1, "future is deferred"));
        }
        return future.get();
    }

    void SetError(const Error& error)
    {
        if (!TryMarkAnswered())
            return;
        m_promise.set_exception(std::make_exception_ptr(error));
    }

    // How a client names what its server's error answer says: its one reading of the servers'
    // words (see Error::Kind).
    using KindOf = Error::Kind (*)(std::int32_t code, const std::string& message);

    // True when the answer is an error answer or malformed: the request is then settled with
    // an error (unless it already was), a server's error of the kind `kindOf` names. False when
    // the caller should read the result.
    bool ProcessError(const nlohmann::json& answer, KindOf kindOf)
    {
        if (answer.is_object()) {
            const auto error = answer.find("error");
            if (error != answer.end()) {
                const std::optional<Error> read = ReadServerError(*error);
                SetError(read ? Error(read->code, read->message, kindOf(read->code, read->message))
                              : Error(2, "Malformed JsonRpc answer;"));
                return true;
            }
        }
        if (answer.is_null() || answer.is_discarded()) {
            SetError(Error(2, "Malformed JsonRpc answer;"));
            return true;
        }
        return false;
    }

protected:
    void SettleWithValue(T value)
    {
        if (TryMarkAnswered())
            m_promise.set_value(std::move(value));
    }

private:
    std::future<T>& Future()
    {
        if (!m_future.valid())
            m_future = m_promise.get_future();
        return m_future;
    }

    static bool IsTransportThread()
    {
        const auto* app = QCoreApplication::instance();
        return app && QThread::currentThread() == app->thread();
    }

    // An "error" member that is a bare text (as electrs sends its errors) is the server's error
    // 1 with that text; one that is neither that nor an object with a text "message" and a
    // boolean "code" or a numeric one within 32 bits is a malformed answer (nothing).
    static std::optional<Error> ReadServerError(const nlohmann::json& error)
    {
        if (error.is_string())
            return Error(1, error.get<std::string>());
        if (!error.is_object())
            return std::nullopt;
        const auto message = error.find("message");
        const auto code = error.find("code");
        if (message == error.end() || !message->is_string() || code == error.end())
            return std::nullopt;
        if (code->is_boolean())
            return Error(code->get<bool>() ? 1 : 0, message->get<std::string>());
        if (!code->is_number())
            return std::nullopt;
        // Compared as a double first: converting a value out of range would be undefined.
        const double number = code->get<double>();
        constexpr double kLowest = std::numeric_limits<std::int32_t>::min();
        constexpr double kHighest = std::numeric_limits<std::int32_t>::max();
        if (!(number >= kLowest && number <= kHighest))
            return std::nullopt;
        const auto value = code->is_number_float() ? static_cast<std::int32_t>(number) : code->get<std::int32_t>();
        return Error(value, message->get<std::string>());
    }

    std::promise<T> m_promise;
    // The waiting caller's.
    std::future<T> m_future;
};

} // namespace kalvren::core
