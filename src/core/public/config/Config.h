#pragma once

#include <QUrl>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kalvren::config {

// Whether `address` names a server one could reach: it has a host, and that host lies outside
// the domains reserved for examples ("example", "invalid", whose names never resolve). The
// built-in file names its order-book server in one of them where no server is known yet.
bool NamesAServer(const QUrl& address);

// The parsed "config.json". Each getter returns the value at its key path, or the caller's
// default when the path is missing or the value has the wrong type; a negative number counts
// as missing. The per-network keys
// are read from the section named by "common" / "net-type".
class Config {
public:
    // An empty configuration: a null document, every getter at its default.
    Config();
    explicit Config(nlohmann::json document);
    // Copies share the document; there are no moves, so no Config is ever left without one.
    Config(const Config&) = default;
    Config& operator=(const Config&) = default;

    std::optional<std::uint64_t> GetConfigVersion(std::optional<std::uint64_t> fallback = std::nullopt) const;
    std::optional<std::uint64_t> GetLogLevel(std::optional<std::uint64_t> fallback = std::nullopt) const;
    std::optional<std::string> GetNetType(std::optional<std::string> fallback = std::nullopt) const;
    std::optional<std::uint64_t> GetUpdateBalanceIntervalMs(std::optional<std::uint64_t> fallback = std::nullopt) const;
    std::optional<std::uint64_t> GetUpdateNetworkFeeIntervalMs(
        std::optional<std::uint64_t> fallback = std::nullopt) const;
    std::optional<std::uint64_t> GetUpdateHistoryIntervalMs(std::optional<std::uint64_t> fallback = std::nullopt) const;
    // A chain's fee ceiling: "common" / its setting key (the chain table's FeeCeiling).
    std::optional<std::uint64_t> GetFeeCeiling(
        const std::string& settingKey, std::optional<std::uint64_t> fallback = std::nullopt) const;

    std::optional<std::string> GetDatabaseName(std::optional<std::string> fallback = std::nullopt) const;
    std::optional<QUrl> GetOrderServerAddress(std::optional<QUrl> fallback = std::nullopt) const;
    // The addresses of a chain's Electrum servers: "servers" / `serverKey` / "node" / "address",
    // one text or a list of them, in the order written; the first is the account's own server,
    // the others its witnesses. Entries that are not texts, or whose text is no valid URL, are
    // left out; empty when the key is missing or nothing is left.
    std::vector<QUrl> GetNodeServerAddresses(const std::string& serverKey) const;
    // The first of GetNodeServerAddresses, or `fallback` when there is none.
    std::optional<QUrl> GetNodeServerAddress(
        const std::string& serverKey, std::optional<QUrl> fallback = std::nullopt) const;
    std::optional<QUrl> GetEthereumNodeServerAddress(std::optional<QUrl> fallback = std::nullopt) const;
    std::optional<QUrl> GetEthereumBlockExplorerServerAddress(std::optional<QUrl> fallback = std::nullopt) const;
    std::optional<std::string> GetEthereumBlockExplorerApiKey(std::optional<std::string> fallback = std::nullopt) const;

    // Whether the configuration selects the test networks: "net-type" is "testnet" or missing.
    bool IsTestnet() const;

    const nlohmann::json& Document() const { return *m_document; }

private:
    const nlohmann::json* FindCommon(const char* key) const;
    const nlohmann::json* FindInNetworkSection(std::initializer_list<const char*> path) const;

    // Never null. The document is never changed after construction, so copies share it.
    std::shared_ptr<const nlohmann::json> m_document;
};

} // namespace kalvren::config
