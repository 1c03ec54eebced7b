#pragma once

#include "support/EventProcess.h"

#include "history/AddressHistoryEntry.h"
#include "swaps/Swap.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kalvren::test {

// The chains the accounts of a host that is no whole wallet reach; none by default, and then
// its processor only exchanges the swaps' messages.
struct BareChains {
    // The Electrum server over a bcoin regtest node ("ssl://127.0.0.1:PORT") of its Bitcoin account.
    QString electrum;
    // The Ethereum node ("http://127.0.0.1:PORT") of its Ether and token accounts.
    QString ethereum;
};

// What a whole wallet is configured with: the two files of its data folder.
struct WalletFiles {
    // config.json: network type, servers, database name.
    nlohmann::json config;
    // blockchain-settings.json: the confirmations each swap step waits for.
    nlohmann::json blockchainSettings;
    // Whether its Bitcoin addresses are those of bcoin's regtest.
    bool regtest = true;
    // The password its key file is made or opened with; empty: the program's test password.
    QString password;
};

// The program a whole wallet runs as: a file next to the test programs, and the arguments it
// gets besides its data folder's.
struct WalletProgram {
    QString name = QStringLiteral("kalvren-test-clientcore");
    QStringList arguments;
};

// One installation run as a process of its own by the kalvren-test-clientcore program
// (support/clientcore/ClientCoreMain.cpp): key file, database, order-service client and swap
// processor in the data folder `dataDirectory`, which a later process may take over (a
// restart). Commands and events are JSON lines (support/EventProcess.h).
class ClientCoreProcess : public EventProcess {
public:
    // Accounts of its own, on the chains given. `assets`: the currencies it has accounts for,
    // "BTC,ETH" by default.
    ClientCoreProcess(const QString& serverUrl, const QString& dataDirectory, const QString& assets = QString(),
        const BareChains& chains = BareChains());
    // A whole wallet, run by `program` (the client core by default; the screen party,
    // support/screenparty, speaks the same lines). The files are written into the data folder
    // unless it has them already, so a restarted wallet keeps what the first one was given.
    ClientCoreProcess(const QString& dataDirectory, const WalletFiles& files, const WalletProgram& program = {});

    // The public identity on the order service.
    const std::string& Uuid() const { return m_uuid; }
    // Each account's wallet address and HTLC form of it by currency code ("BTC"), as
    // {"address", "htlc"}.
    const nlohmann::json& Accounts() const { return m_accounts; }
    // The wallet address of its account of that currency code; empty without one.
    std::string Address(const std::string& code) const;
    // Has its Bitcoin account's key redeem the HTLC output `vout` of `txid` (holding `satoshi`,
    // script `script`) with `secret`, paying what `fee` leaves to the witness key hash `payee`
    // (40 hex digits); the transaction's hash once the server took it. Throws when it did not.
    std::string RedeemBitcoinHtlc(const std::string& txid, std::int64_t vout, std::uint64_t satoshi,
        const std::string& script, const std::string& secret, const std::string& payee, std::uint64_t fee);

    // Waits until its stored swaps are loaded and its client is connected, while it runs, as its
    // start (support/PeerStart.h); whether it got there.
    bool AwaitReady();
    // The swap as last announced; nothing before its first announcement.
    std::optional<peertopeer::Swap> LastSwap(const std::string& orderId) const;
    // Waits until the swap has been announced with `predicate` true.
    template <typename Predicate> bool AwaitSwap(const std::string& orderId, Predicate predicate)
    {
        return WaitFor([&] {
            const auto swap = LastSwap(orderId);
            return swap && predicate(*swap);
        });
    }
    // Every swap in its database, read by the process itself.
    std::vector<peertopeer::Swap> StoredSwaps();
    std::optional<peertopeer::Swap> StoredSwap(const std::string& orderId);
    // A history pass of every account, as its wallet runs one, and then every stored history
    // entry, as its history page shows them (timestamps left 0). A pass whose requests went
    // unanswered on a busy machine is run again, as the wallet runs its next one, up to
    // kHistoryPasses passes. Throws when a pass fails otherwise, when the last one fails, or when
    // the process does not answer.
    static constexpr int kHistoryPasses = 3;
    core::AddressHistory History();
    // Pays `amount` whole coins of its account `code` ("BTC", "ETH", "USDT") to `to` as the send
    // dialog does: the broadcast transaction's hash, also when the broadcast's answer never came
    // (the caller's look at the chain decides). Throws when the send fails.
    std::string Send(const std::string& code, const std::string& to, const std::string& amount);
    // A hostile counterpart's report: the installation makes a swap-data message from its stored
    // swap `orderId` with the members of `alpha` and `beta` written over the swap's chain states
    // (as the stored document names them: "fund_tx", "fund_tx_conf", "htlc_location", ...) and
    // sends it to its counterpart at once, past its send queue, with the action and success
    // flag given. Whether it was sent (the swap is stored); throws when the process does not
    // answer.
    bool SendSwapData(const std::string& orderId, peertopeer::protocol::SwapDataActionType action, bool success,
        const nlohmann::json& alpha, const nlohmann::json& beta = nlohmann::json::object());
    // As a lying taker: sends the maker of the book's order `orderId` a swap request for it with
    // the terms of its stored taker swap `likeOrderId` (its secret hash among them). Whether it
    // was sent (the order is in its book and the swap stored); throws when the process does not
    // answer.
    bool SendSwapRequest(const std::string& orderId, const std::string& likeOrderId);
    // Asks the maker of the book's order whether it can still swap it, as the markets page does
    // before it accepts: the maker's answer, or nothing when none came within `timeout`.
    std::optional<bool> AskSwapAbility(
        const std::string& orderId, std::chrono::milliseconds timeout = std::chrono::seconds(35));
    // Whether a peer's swap-data report with `action` has reached its client, taken by its
    // processor or not (a held processor takes it once released).
    bool Received(peertopeer::protocol::SwapDataActionType action) const;
    // From now on its swap processor stops once it has stored and announced a swap in `state`,
    // until ReleaseHold: a test that kills it then finds it in that state, however late it
    // looks. Throws when the process does not answer.
    void HoldAt(peertopeer::Swap::State state);
    // Lets a processor held by HoldAt go on, for good. Throws when the process does not answer.
    void ReleaseHold();
    // Moves its clock forward.
    void Advance(std::int64_t seconds);
    // How many lines of its log `file` ("swaps.log", ...) hold `text`.
    int LogLines(const QString& file, const QString& text) const;
    // The last `count` lines of its log `file`, for the message of a failed wait; empty without
    // that log.
    std::string LogTail(const QString& file, int count) const;

    // The program of that name next to the test programs; empty when it is not built.
    static QString ProgramPath(const QString& name = WalletProgram().name);

private:
    // Where the process writes its log `file`.
    QString LogPath(const QString& file) const;
    void StartProgram(const QString& name, const QStringList& arguments);

    QString m_dataDirectory;
    std::string m_uuid;
    nlohmann::json m_accounts;
};

} // namespace kalvren::test
