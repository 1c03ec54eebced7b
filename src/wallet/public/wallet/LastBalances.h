#pragma once

#include "common/Decimal.h"
#include "currency/Balance.h"

#include <QObject>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kalvren::wallet {

class WalletAccount;

// The balance each account showed last, kept in the local database across runs, so that a start
// that cannot reach the servers yet shows what was known. Balances are kept as ShownBalance gives
// them (base units), by currency code.
//
// Construction reads the kept balances once, on the calling thread; Stored answers from that read
// and may be asked from any thread. From then on each balance an account announces is kept, when
// it differs from the last one kept, on the thread that announced it (an account's worker). A
// kept text that is no number is passed over. The accounts must outlive it. No call throws.
class LastBalances : public QObject {
    Q_OBJECT

public:
    explicit LastBalances(const std::vector<WalletAccount*>& accounts, QObject* parent = nullptr);

    // What the database held for the account at construction; empty when nothing was kept.
    std::optional<float100_t> Stored(const WalletAccount& account) const;

private:
    void Keep(const WalletAccount& account, const core::api::Balance& balance);

    // Read at construction, never changed.
    std::map<std::string, float100_t> m_stored;
    std::mutex m_mutex;
    // The text last kept per currency, under m_mutex.
    std::map<std::string, std::string> m_kept;
};

} // namespace kalvren::wallet
