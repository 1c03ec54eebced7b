#pragma once

#include "ethereum/ResultRequest.h"
#include "ethereum/Web3RequestText.h"

#include <QJsonArray>
#include <QString>

namespace kalvren::web3 {

// One question to the Ethereum node: its JSON-RPC text, made once with the request's id and
// POSTed by the Ethereum observer, and the reading of the node's answer.
template <typename T> class Web3Request : public ethereum::ResultRequest<T> {
public:
    const QString& GetRequestText() const { return m_requestText; }

protected:
    Web3Request(const QString& method, const QJsonArray& params)
        : m_requestText(CreateJsonRpcRequest(method, params, this->GetId()))
    {
    }

private:
    const QString m_requestText;
};

} // namespace kalvren::web3
