#pragma once

#include "currency/Balance.h"
#include "accounts/FeeCeilings.h"
#include "currency/ChainTable.h"
#include "currency/CurrencyUnit.h"
#include "api/HtlcConstructionData.h"
#include "currency/FeeInfo.h"
#include "history/AddressHistoryEntry.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <future>
#include <mutex>
#include <string>

namespace kalvren::core::api {

// One account of the wallet: Bitcoin, Ether or an ERC20 token (GetKind). The update
// operations run on the wallet's worker pool; each returns a future of its result and also
// announces it through its signal, emitted from the worker.
class Account : public QObject {
    Q_OBJECT

public:
    Account(const CurrencyUnit& unit, bool testnet, QObject* parent = nullptr)
        : QObject(parent), m_testnet(testnet), m_unit(unit), m_feeCeilings(kalvren::FeeCeilings::Defaults(testnet, &unit))
    {
    }

    // The account's kind, never None.
    virtual chains::AccountKind GetKind() const = 0;
    virtual std::future<kalvren::core::AddressHistory> UpdateHistory() = 0;
    virtual std::future<Balance> UpdateBalance() = 0;
    virtual std::future<kalvren::core::FeeInfo> UpdateNetworkFee() = 0;
    virtual std::string GetAddress() const = 0;
    virtual std::string GetDerivationPath() const = 0;
    // How this account is named inside an HTLC (for Bitcoin the public-key hash in hex).
    virtual std::string GetHtlcCompatibleAddress() const = 0;
    // The HTLC script or contract code filled from the terms. Terms that are not well-formed
    // hex of their exact widths throw (a std::exception naming the fault): nothing is built
    // from them.
    virtual std::string GetHtlcContractCode(const HtlcConstructionData& data) const = 0;

    bool IsTestnet() const { return m_testnet; }
    // Whether the account's chain is a local one (a regtest node, ganache) whose transactions no
    // public explorer shows; false until set.
    bool IsLocalChain() const { return m_localChain.load(); }
    void SetLocalChain(bool local) { m_localChain = local; }
    const CurrencyUnit& GetCurrencyUnit() const { return m_unit; }

    // The highest fee rate or gas price the account's builds and fee updates accept; the
    // defaults of the account's network until set. A fee above it is refused (FeeRefused).
    void SetFeeCeilings(const kalvren::FeeCeilings& ceilings)
    {
        std::lock_guard<std::mutex> lock(m_feeCeilingsMutex);
        m_feeCeilings = ceilings;
    }
    kalvren::FeeCeilings GetFeeCeilings() const
    {
        std::lock_guard<std::mutex> lock(m_feeCeilingsMutex);
        return m_feeCeilings;
    }

signals:
    void BalanceUpdated(const kalvren::core::api::Balance& balance) const;
    void HistoryUpdated(const kalvren::core::AddressHistory& history) const;
    // Transactions whose entries left the stored history: no block can take them any more (a
    // version replaced by one paying more, or one whose rival spend is mined). Each hash once.
    void HistoryDropped(const QStringList& txHashes) const;
    void NetworkFeeUpdated(const kalvren::core::FeeInfo& fee) const;
    void TransactionBroadcasted(const QString& transactionHash) const;

private:
    const bool m_testnet;
    std::atomic<bool> m_localChain { false };
    const CurrencyUnit m_unit;
    mutable std::mutex m_feeCeilingsMutex;
    kalvren::FeeCeilings m_feeCeilings;
};

} // namespace kalvren::core::api
