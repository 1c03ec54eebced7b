#include "config/BlockchainSettings.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace kalvren::config {
namespace {

constexpr std::int32_t kMinConfirmations = 1;
constexpr std::int32_t kMaxConfirmations = 100;

// A number (truncated) or a boolean, clamped to 1..100; any other type leaves the step at 1.
std::int32_t ReadMinimum(const nlohmann::json& entry, const char* key)
{
    const auto found = entry.find(key);
    if (found == entry.end())
        return kMinConfirmations;
    double value = 0;
    if (found->is_boolean())
        value = found->get<bool>() ? 1 : 0;
    else if (found->is_number())
        value = found->get<double>();
    else
        return kMinConfirmations;
    return static_cast<std::int32_t>(std::clamp<double>(value, kMinConfirmations, kMaxConfirmations));
}

void ReadEntry(const std::string& key, const nlohmann::json& value, BlockchainSettings::TransactionConfirmations& out)
{
    out.name = QString::fromStdString(key);
    if (!value.is_object())
        return;
    out.deploy = ReadMinimum(value, "deploy-confirmations-min");
    out.fund = ReadMinimum(value, "fund-confirmations-min");
    out.redeem = ReadMinimum(value, "redeem-confirmations-min");
    out.refund = ReadMinimum(value, "refund-confirmations-min");
}

} // namespace

BlockchainSettings::BlockchainSettings()
    : BlockchainSettings(nlohmann::json())
{
}

BlockchainSettings::BlockchainSettings(nlohmann::json document)
    : m_document(std::make_shared<const nlohmann::json>(std::move(document)))
{
}

bool BlockchainSettings::FindCurrencyUnitByCode(bool inTokens, const std::string& currencyCode,
    const std::string& tokenCode, const nlohmann::json& entries, TransactionConfirmations& out) const
{
    if (!entries.is_object())
        return false;
    if (const auto direct = entries.find(currencyCode); direct != entries.end()) {
        ReadEntry(currencyCode, *direct, out);
        return true;
    }
    for (const auto& [key, value] : entries.items()) {
        if (key == currencyCode || (inTokens && key == tokenCode)) {
            ReadEntry(key, value, out);
            return true;
        }
        if (value.is_object()) {
            const auto tokens = value.find("tokens");
            if (tokens != value.end() && FindCurrencyUnitByCode(true, currencyCode, tokenCode, *tokens, out))
                return true;
        }
    }
    return false;
}

BlockchainSettings::TransactionConfirmations BlockchainSettings::GetTransactionConfirmations(
    const QString& currencyCode, const QString& tokenCode) const
{
    const TransactionConfirmations builtIn;
    if (!m_document->is_object())
        return builtIn;
    const auto confirmations = m_document->find("transaction-confirmations");
    if (confirmations == m_document->end() || !confirmations->is_object())
        return builtIn;
    const auto modelName = confirmations->find("rick-model");
    const auto models = confirmations->find("models");
    if (modelName == confirmations->end() || !modelName->is_string() || models == confirmations->end()
        || !models->is_object())
        return builtIn;
    const auto model = models->find(modelName->get<std::string>());
    if (model == models->end())
        return builtIn;

    const std::string code = currencyCode.toStdString();
    const std::string token = tokenCode.toStdString();
    TransactionConfirmations out = builtIn;
    if (FindCurrencyUnitByCode(false, code, token, *model, out))
        return out;
    out = builtIn;
    if (FindCurrencyUnitByCode(false, "Default", token, *model, out))
        return out;
    return builtIn;
}

} // namespace kalvren::config
