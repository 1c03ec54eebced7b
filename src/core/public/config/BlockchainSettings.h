#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace kalvren::config {

// The parsed "blockchain-settings.json": how many confirmations each swap step waits for,
// per currency, under the model named by "rick-model".
class BlockchainSettings {
public:
    struct TransactionConfirmations {
        QString name = "Default";
        std::int32_t deploy = 1;
        std::int32_t fund = 1;
        std::int32_t redeem = 1;
        std::int32_t refund = 1;

        bool operator==(const TransactionConfirmations& other) const
        {
            return name == other.name && deploy == other.deploy && fund == other.fund && redeem == other.redeem
                && refund == other.refund;
        }
    };

    // No settings: a null document, one confirmation for every step.
    BlockchainSettings();
    explicit BlockchainSettings(nlohmann::json document);
    // Copies share the document; there are no moves, so none is ever left without one.
    BlockchainSettings(const BlockchainSettings&) = default;
    BlockchainSettings& operator=(const BlockchainSettings&) = default;

    // The minimums for a currency (or a token under a chain's "tokens"), falling back to
    // the model's "Default" entry and then to one confirmation for every step.
    TransactionConfirmations GetTransactionConfirmations(const QString& currencyCode, const QString& tokenCode) const;

    // One depth-first search step of the lookup; `inTokens` is true inside a "tokens" object.
    bool FindCurrencyUnitByCode(bool inTokens, const std::string& currencyCode, const std::string& tokenCode,
        const nlohmann::json& entries, TransactionConfirmations& out) const;

private:
    // Never null. The document is never changed after construction, so copies share it.
    std::shared_ptr<const nlohmann::json> m_document;
};

} // namespace kalvren::config
