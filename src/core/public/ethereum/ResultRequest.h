#pragma once

#include "ethereum/NodeErrors.h"
#include "network/Error.h"
#include "network/JsonRpcCall.h"

#include <nlohmann/json.hpp>

#include <exception>

namespace kalvren::ethereum {

// The answer reading shared by the node's and the block explorer's requests. An "error" member
// settles the request with the server's error, of the kind KindOfNodeError names; an answer that
// is not an object with a "result" settles it with 2 "Malformed JsonRpc answer;"; otherwise
// ReadResult gives the value. Nothing thrown while reading leaves ProcessResponse.
template <typename T> class ResultRequest : public core::JsonRpcCall<T> {
public:
    using ResultType = T;

    void ProcessResponse(const nlohmann::json& answer) final
    {
        if (this->ProcessError(answer, &KindOfNodeError))
            return;
        const auto result = answer.is_object() ? answer.find("result") : answer.end();
        if (!answer.is_object() || result == answer.end()) {
            this->SetError(core::Error(2, "Malformed JsonRpc answer;"));
            return;
        }
        try {
            this->SettleWithValue(ReadResult(*result));
        } catch (const core::Error& error) {
            this->SetError(error);
        } catch (const std::exception&) {
            this->SetError(core::Error(2, "Malformed JsonRpc answer;"));
        }
    }

protected:
    ResultRequest() = default;

    // The value of a "result"; throws core::Error for an answer that means a failure, any
    // std::exception for a "result" of the wrong shape.
    virtual T ReadResult(const nlohmann::json& result) const = 0;
};

} // namespace kalvren::ethereum
