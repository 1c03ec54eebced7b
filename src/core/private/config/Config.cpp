#include "config/Config.h"

#include <nlohmann/json.hpp>

namespace kalvren::config {
namespace {

// Any JSON number not below zero reads as unsigned 64-bit, a fraction truncated toward zero and
// a larger one saturated. A negative number is a mistake, never the huge unsigned value its bit
// pattern would give: it counts as missing, as anything that is not a number does.
std::optional<std::uint64_t> ToUnsigned(const nlohmann::json* value)
{
    if (!value)
        return std::nullopt;
    switch (value->type()) {
    case nlohmann::json::value_t::number_unsigned: return value->get<std::uint64_t>();
    case nlohmann::json::value_t::number_integer: {
        const std::int64_t number = value->get<std::int64_t>();
        return number >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(number)) : std::nullopt;
    }
    case nlohmann::json::value_t::number_float: {
        const double number = value->get<double>();
        if (!(number >= 0))
            return std::nullopt;
        return number < 18446744073709551616.0 ? static_cast<std::uint64_t>(number) : UINT64_MAX;
    }
    default: return std::nullopt;
    }
}

std::optional<std::string> ToText(const nlohmann::json* value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

std::optional<QUrl> ToUrl(const nlohmann::json* value)
{
    const auto text = ToText(value);
    if (!text)
        return std::nullopt;
    return QUrl(QString::fromStdString(*text), QUrl::TolerantMode);
}

template <typename T> std::optional<T> Or(std::optional<T> value, std::optional<T> fallback)
{
    return value ? value : fallback;
}

} // namespace

Config::Config()
    : Config(nlohmann::json())
{
}

Config::Config(nlohmann::json document)
    : m_document(std::make_shared<const nlohmann::json>(std::move(document)))
{
}

const nlohmann::json* Config::FindCommon(const char* key) const
{
    if (!m_document->is_object())
        return nullptr;
    const auto common = m_document->find("common");
    if (common == m_document->end() || !common->is_object())
        return nullptr;
    const auto found = common->find(key);
    return found == common->end() ? nullptr : &*found;
}

const nlohmann::json* Config::FindInNetworkSection(std::initializer_list<const char*> path) const
{
    const auto section = GetNetType();
    if (!section || !m_document->is_object())
        return nullptr;
    const nlohmann::json* node = m_document.get();
    auto step = [&node](const std::string& key) {
        if (!node->is_object())
            return false;
        const auto found = node->find(key);
        if (found == node->end())
            return false;
        node = &*found;
        return true;
    };
    if (!step(*section))
        return nullptr;
    for (const char* key : path) {
        if (!step(key))
            return nullptr;
    }
    return node;
}

std::optional<std::uint64_t> Config::GetConfigVersion(std::optional<std::uint64_t> fallback) const
{
    return Or(ToUnsigned(FindCommon("config-version")), fallback);
}

std::optional<std::uint64_t> Config::GetLogLevel(std::optional<std::uint64_t> fallback) const
{
    return Or(ToUnsigned(FindCommon("log-level")), fallback);
}

std::optional<std::string> Config::GetNetType(std::optional<std::string> fallback) const
{
    return Or(ToText(FindCommon("net-type")), std::move(fallback));
}

std::optional<std::uint64_t> Config::GetUpdateBalanceIntervalMs(std::optional<std::uint64_t> fallback) const
{
    return Or(ToUnsigned(FindCommon("update-balance-interval-ms")), fallback);
}

std::optional<std::uint64_t> Config::GetUpdateNetworkFeeIntervalMs(std::optional<std::uint64_t> fallback) const
{
    return Or(ToUnsigned(FindCommon("update-network-fee-interval-ms")), fallback);
}

std::optional<std::uint64_t> Config::GetUpdateHistoryIntervalMs(std::optional<std::uint64_t> fallback) const
{
    return Or(ToUnsigned(FindCommon("update-history-interval-ms")), fallback);
}

std::optional<std::uint64_t> Config::GetFeeCeiling(
    const std::string& settingKey, std::optional<std::uint64_t> fallback) const
{
    return Or(ToUnsigned(FindCommon(settingKey.c_str())), fallback);
}

std::optional<std::string> Config::GetDatabaseName(std::optional<std::string> fallback) const
{
    return Or(ToText(FindInNetworkSection({ "database-name" })), std::move(fallback));
}

std::optional<QUrl> Config::GetOrderServerAddress(std::optional<QUrl> fallback) const
{
    return Or(ToUrl(FindInNetworkSection({ "servers", "order-server", "address" })), std::move(fallback));
}

std::vector<QUrl> Config::GetNodeServerAddresses(const std::string& serverKey) const
{
    const nlohmann::json* value = FindInNetworkSection({ "servers", serverKey.c_str(), "node", "address" });
    if (!value)
        return {};
    // Every stored configuration names one server as a text: a list of one.
    const nlohmann::json one = value->is_array() ? nlohmann::json() : nlohmann::json::array({ *value });
    std::vector<QUrl> addresses;
    for (const nlohmann::json& entry : value->is_array() ? *value : one) {
        const auto url = ToUrl(&entry);
        if (url && url->isValid())
            addresses.push_back(*url);
    }
    return addresses;
}

std::optional<QUrl> Config::GetNodeServerAddress(const std::string& serverKey, std::optional<QUrl> fallback) const
{
    const auto addresses = GetNodeServerAddresses(serverKey);
    return addresses.empty() ? std::move(fallback) : std::optional<QUrl>(addresses.front());
}

std::optional<QUrl> Config::GetEthereumNodeServerAddress(std::optional<QUrl> fallback) const
{
    return Or(ToUrl(FindInNetworkSection({ "servers", "ethereum", "node", "address" })), std::move(fallback));
}

std::optional<QUrl> Config::GetEthereumBlockExplorerServerAddress(std::optional<QUrl> fallback) const
{
    return Or(
        ToUrl(FindInNetworkSection({ "servers", "ethereum", "block-explorer", "address" })), std::move(fallback));
}

std::optional<std::string> Config::GetEthereumBlockExplorerApiKey(std::optional<std::string> fallback) const
{
    return Or(
        ToText(FindInNetworkSection({ "servers", "ethereum", "block-explorer", "api-key" })), std::move(fallback));
}

bool NamesAServer(const QUrl& address)
{
    const QString host = address.host(QUrl::FullyDecoded).toLower();
    if (host.isEmpty())
        return false;
    // A fully qualified name may end in a dot.
    const QString name = host.endsWith(QLatin1Char('.')) ? host.chopped(1) : host;
    for (const QLatin1String reserved : { QLatin1String("example"), QLatin1String("invalid") }) {
        if (name == reserved || name.endsWith(QLatin1Char('.') + reserved))
            return false;
    }
    return true;
}

bool Config::IsTestnet() const
{
    return GetNetType(std::string("testnet")).value() == "testnet";
}

} // namespace kalvren::config
