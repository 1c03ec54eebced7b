#pragma once

#include "ethereum/ResultRequest.h"

#include <QUrl>

#include <string>

namespace kalvren::etherscan {

// The Ethereum observer's ping of the block explorer: a GET of the Ether supply, made from the
// configured explorer address (without a trailing "/") and the API key.
class PingRequest final : public ethereum::ResultRequest<std::string> {
public:
    PingRequest(const QUrl& explorerAddress, const std::string& apiKey);

    const QUrl& GetUrl() const { return m_url; }

protected:
    std::string ReadResult(const nlohmann::json& result) const override;

private:
    const QUrl m_url;
};

} // namespace kalvren::etherscan
