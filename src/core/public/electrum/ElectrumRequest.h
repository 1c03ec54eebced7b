#pragma once

#include "electrum/RequestLine.h"
#include "electrum/ServerErrors.h"
#include "network/JsonRpcCall.h"

#include <optional>
#include <stdexcept>

namespace kalvren::electrum {

// The common shape of an Electrum request: the request line, built once with the request's
// id, and the reading of its answer. An error answer settles it with the server's error, of the
// kind KindOfServerError names; a "result" of the expected JSON type settles it with the value;
// a result of another type settles nothing, so the waiter times out; members of the wrong type
// inside the result settle it with error 2 "Malformed JsonRpc answer;".
template <typename T> class ElectrumRequest : public core::JsonRpcCall<T> {
public:
    using ResultType = T;

    const QString& GetRequestLine() const { return m_requestLine; }

    void ProcessResponse(const nlohmann::json& answer) final
    {
        if (this->ProcessError(answer, &KindOfServerError))
            return;
        if (!answer.is_object())
            return;
        const auto result = answer.find("result");
        if (result == answer.end())
            return;
        std::optional<T> value;
        try {
            value = ReadResult(*result);
        } catch (const std::exception&) {
            this->SetError(core::Error(2, "Malformed JsonRpc answer;"));
            return;
        }
        if (value)
            this->SettleWithValue(std::move(*value));
    }

protected:
    ElectrumRequest(const QString& method, const QStringList& params)
        : m_requestLine(CreateJsonRpcRequest(method, params, this->GetId()))
    {
    }

    // The value of a result of the expected JSON type; empty for any other type.
    virtual std::optional<T> ReadResult(const nlohmann::json& result) = 0;

private:
    const QString m_requestLine;
};

} // namespace kalvren::electrum
