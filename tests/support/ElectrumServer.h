#pragma once

#include "bitcoin/Output.h"
#include "support/BcoinRegtest.h"
#include "support/TestCertificate.h"

#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kalvren::test {

// How the server behaves where current public Electrum servers differ from a prompt one.
enum class ElectrumServerMode {
    // Answers every request at once from an index brought up to date for it.
    Prompt,
    // Refuses every request before "server.version" with error 1 and closes the connection.
    VersionRequired,
    // Refreshes its mempool view only on a poll of 2 s, not at a request or a broadcast.
    SlowMempool,
    // Answers -1 to every fee estimate.
    NoFeeEstimate,
    // Polls its mempool as SlowMempool does, and keeps its mempool view over a block until the
    // next poll: a just-mined transaction is listed in the history twice and its output of the
    // wallet unspent twice (in its block and at height 0), and the balance adds the old mempool
    // change to the new confirmed balance.
    LagAfterBlock,
    // Agrees protocol 1.4 at most, as servers before protocol 1.6 do: block headers come as one
    // "hex" of them all, not as the list 1.6 gives (the other modes agree 1.6).
    Protocol14,
};

inline constexpr std::array<ElectrumServerMode, 6> kAllElectrumServerModes { ElectrumServerMode::Prompt,
    ElectrumServerMode::VersionRequired, ElectrumServerMode::SlowMempool, ElectrumServerMode::NoFeeEstimate,
    ElectrumServerMode::LagAfterBlock, ElectrumServerMode::Protocol14 };

// Answer shapes of Electrum servers right after a block, switched on while a test runs. From the
// next block the server takes in until they are switched off, the answers about a script lag
// behind each block; the state before a block is the one the last request before it saw, so a test
// makes a request after a broadcast to have the block's transactions in it.
enum class ElectrumServerFault {
    // The history leaves out what the latest block mined while the balance and the unspent list
    // count it in its block (a server that clears its cache of confirmed histories only when it
    // next notifies its sessions).
    HistoryLagsUnspent,
    // The unspent list gives the outputs of what the latest block mined at their height and at 0.
    OutpointAtTwoHeights,
    // The balance adds the mempool change of what the latest block mined to the confirmed total
    // that counts it, and the history lists those transactions at 0 as well.
    StaleMempoolDelta,
    // Every answer about a script is the one from before the latest block: what it mined is at 0.
    OneBlockBehind,
    // From the moment it is on, the mempool view takes no broadcast in; once a block mines a send
    // it never saw, the coins that view holds stay listed at 0 (the send's spent coin among them)
    // beside the send's outputs at their height, the balance counts them as unconfirmed, and the
    // history leaves the send out.
    SendMinedUnseen,
    // Every answer about a script is the previous block's state with no mempool at all: a server
    // still taking in the latest block.
    MidBlock,
    // A server restarted from a store one block behind its node: from the moment it is on, every
    // answer, the tip's included, is the block below the tip's, with no mempool.
    RestartedBehind,
    // From the moment it is on, "blockchain.block.headers" serves the tip's header with its link to
    // the block before it broken (a byte of its previous-block hash changed).
    HeaderBrokenLink,
    // From the moment it is on, "blockchain.block.headers" serves the tip's header with another
    // nonce, one whose hash is above the target its bits claim.
    HeaderBelowTarget,
    // From the moment it is on, "blockchain.block.headers" answers in the form of the protocol the
    // connection did not agree: the "headers" list under 1.4, one "hex" under 1.6.
    HeadersInTheOtherForm,
};

// "HistoryLagsUnspent"…, for test names.
std::string FaultName(ElectrumServerFault fault);

// Lies a server tells about transactions, in its verbose answer, its history, the heights of its
// unspent list and its Merkle proofs alike (a lie that claims the mempool mined counts it in the
// confirmed balance too), switched on while a test runs. Each lie is LieDepth blocks deep.
enum class ElectrumServerLie {
    // A transaction in the mempool is claimed mined: a made-up block hash and LieDepth
    // confirmations, the history's entry and its unspent outputs at the height that makes them, a
    // made-up proof there.
    UnminedAsMined,
    // The same, with the proof refused by an error answer.
    UnminedAsMinedUnproven,
    // A mined transaction is claimed LieDepth blocks deeper: more confirmations, a lower height in
    // the history and the unspent list, and its true proof given for that lower height.
    InflatedConfirmations,
    // A mined transaction's verbose answer alone claims LieDepth more confirmations.
    InflatedVerbose,
    // The lies below show a made-up output, given as they are switched on.
    // A mined transaction's verbose answer shows the made-up output in place of its first one,
    // beside its true raw bytes, history and proof.
    MadeUpOutput,
    // The same, with raw bytes (verbose and not) changed to pay it: their hash is not the txid.
    MadeUpBytes,
    // A node of the tip block's Merkle tree (InnerNodeOfTip) shown as a transaction of its 64
    // bytes that pays the made-up output, listed in the history of that output's script at the
    // block's height and proven there.
    InnerNode,
};

inline constexpr int kElectrumLieDepth = 3;

// "UnminedAsMined"…, for test names.
std::string LieName(ElectrumServerLie lie);

// How a server refuses to list a script of many entries, switched on while a test runs with the
// number of entries (LimitHistory).
enum class HistoryLimitRule {
    // ElectrumX: the history and the subscription's status are refused with error 1 "history too
    // large" once the script's CONFIRMED entries reach the limit; its mempool list is answered
    // whatever the history's length; the unspent list is refused only for its answer's size, over
    // limit * 99 bytes, with error -32600 "response too large (over N bytes" (its JSON-RPC
    // layer's words; N as "1,980"). A subscription whose status would be refused is dropped with a
    // notification of a null status.
    ElectrumX,
    // Blockstream's electrs: the history and the status are refused once ALL entries, the
    // mempool's included, exceed the limit ("Too many history entries"), the unspent list once
    // its confirmed outputs exceed it ("Too many unspent outputs"); "get_mempool" is an unknown
    // method. Its error member is the bare text: {"jsonrpc":"2.0","id":N,"error":"Too many history
    // entries"}. A connection with a subscription whose status would be refused is closed.
    Electrs,
};

// "ElectrumX", "Electrs", for test names.
std::string RuleName(HistoryLimitRule rule);

// Whether a server in `mode` refreshes its mempool view on a poll of its own.
inline bool PollsItsMempool(ElectrumServerMode mode)
{
    return mode == ElectrumServerMode::SlowMempool || mode == ElectrumServerMode::LagAfterBlock;
}

// "Prompt", "VersionRequired"…, for test names.
std::string ModeName(ElectrumServerMode mode);

// For test output.
inline void PrintTo(ElectrumServerMode mode, std::ostream* out) { *out << ModeName(mode); }

// Names the tests of a suite parameterised over the modes after their mode:
//     INSTANTIATE_TEST_SUITE_P(Modes, Suite, ::testing::ValuesIn(kAllElectrumServerModes), ModeTestName());
struct ModeTestName {
    template <typename ParamInfo> std::string operator()(const ParamInfo& info) const { return ModeName(info.param); }
};

// The test Electrum server (testpeers/electrum-server.js) over a bcoin regtest node: TLS on
// a free 127.0.0.1 port, with a self-signed certificate made here whose name is not the host
// name. Start returns once the server has indexed the node's chain and listens; the process is
// killed by its id in Kill and in the destructor. Throws std::runtime_error when it fails.
class ElectrumServer {
public:
    // bcoin's regtest has no fee estimate: with `feeRate` (whole coins per kilobyte, e.g.
    // "0.0001") the server answers every estimate with that fixed rate instead of the node's,
    // except in NoFeeEstimate mode.
    explicit ElectrumServer(const BcoinRegtest& node, const QString& feeRate = QString(),
        ElectrumServerMode mode = ElectrumServerMode::Prompt);
    ~ElectrumServer();
    ElectrumServer(const ElectrumServer&) = delete;
    ElectrumServer& operator=(const ElectrumServer&) = delete;

    // The address as the configuration names it ("ssl://127.0.0.1:<port>").
    QUrl Address() const;
    quint16 Port() const { return m_port; }
    ElectrumServerMode Mode() const { return m_mode; }

    // A server that polls its mempool: waits until it next refreshes its mempool view, so that a test
    // knows it has the poll's whole period before the next one. Throws on time-out.
    void WaitForMempoolRefresh(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // A server that polls its mempool: no poll refreshes its view from now until the release, so
    // a test meets a stale view however slowly it runs. Each returns once the server has taken it.
    void HoldMempoolView();
    void ReleaseMempoolView();

    // The answer to the next broadcast, its txid or its refusal, is never sent, though the
    // transaction goes to the node: a client waits for it until its time-out. Returns once the server has taken the switch.
    void DropNextBroadcastAnswer();
    // A node slower than the client's patience: the next broadcast is neither taken to the node
    // nor answered until ReleaseHeldBroadcast, which takes it to the node and still sends no
    // answer. HeldTransactionLookedUp tells, without waiting, whether the held transaction has
    // been looked up since the hold; a test spins its event loop around it. Hold and release
    // return once the server has taken them.
    void HoldNextBroadcast();
    bool HeldTransactionLookedUp();
    void ReleaseHeldBroadcast();

    // From now on no "blockchain.block.headers" is answered until ReleaseBlockHeaders: a server
    // slow to serve headers, with a header sync waiting on it. BlockHeadersHeld tells, without
    // waiting, whether a request has been held since the hold; a test spins its event loop around
    // it. Hold and release return once the server has taken them.
    void HoldBlockHeaders();
    bool BlockHeadersHeld();
    void ReleaseBlockHeaders();

    // From now on, and after a restart, every fee estimate is answered with `feeRate` (whole
    // coins per kilobyte, e.g. "0.0005"): a fee spike as servers report it. Returns once the
    // server has taken it; throws std::invalid_argument for a rate that is no positive number and
    // std::logic_error in NoFeeEstimate mode.
    void SetFeeRate(const QString& feeRate);

    // Switches a fault on, beside those on already; returns once the server has taken it.
    void SwitchOn(ElectrumServerFault fault);
    // Switches a lie on, beside those on already; returns once the server has taken it. A lie
    // that shows a made-up output shows `madeUp`; throws std::invalid_argument without one.
    void SwitchOn(ElectrumServerLie lie, const std::optional<bitcoin::Output>& madeUp = std::nullopt);
    // The txid (as Electrum shows hashes) that the InnerNode lie switched on now shows: the parent
    // of the first two transactions of the node's tip block. Throws std::runtime_error for a
    // tip block of fewer.
    static std::string InnerNodeOfTip(BcoinRegtest& node);
    // From now on the server refuses to list a script of more entries than `entries` (at least 1)
    // as the server of `rule` does; a later call replaces it. Returns once the server has taken
    // it; throws std::invalid_argument for no positive number.
    void LimitHistory(HistoryLimitRule rule, int entries);
    // From now on the transaction `txid` (64 hex digits as Electrum shows it; it need not exist
    // yet) is left out of every answer: the histories, the mempool lists and the statuses with
    // their notifications, the balances and the unspent lists (the outputs it spends unspent
    // there, its own missing), "blockchain.transaction.get" (not found, as for an unknown txid)
    // and "blockchain.transaction.get_merkle" (refused). Its broadcast still goes to the node.
    // Several add up; returns once the server has taken it; throws std::invalid_argument for no txid.
    void Withhold(const std::string& txid);
    // From now on every transaction that spends output `vout` of `txid` (64 hex digits) is
    // withheld as by Withhold, in the mempool and mined, before its own txid is known: a server
    // that hides whatever redeems an HTLC output. A spend mined before the switch is not looked
    // for. Several add up; returns once the server has taken it; throws std::invalid_argument for
    // no txid or a negative index.
    void WithholdSpendsOf(const std::string& txid, std::int64_t vout);
    // Every answer up to date and true again, no history limit, nothing withheld; returns once
    // the server has taken it.
    void SwitchFaultsOff();

    // The raw transaction (hex as sent) of every broadcast the server was asked for, whatever
    // became of it, in the order they came.
    std::vector<std::string> Broadcasts() const;

    // Starts the server (again), on the same port; a restart whose port another process took
    // while the server was away tries again for up to 30 s.
    void Start();
    void Kill();

private:
    // One start: returns once the server listens; throws PortTakenError when its port was in use.
    void Listen();
    QString BroadcastLogPath() const;
    // Writes a fault switch to the server and waits for it to print `acknowledgement`.
    void Switch(const char* command, const char* acknowledgement);
    // Switch, and what the server prints from then on is looked through by PrintedSinceHold.
    void Hold(const char* command, const char* acknowledgement);
    // Whether the server printed `line` since the last Hold.
    bool PrintedSinceHold(const char* line);

    const BcoinRegtest& m_node;
    // The rate fee estimates are answered with; empty for the node's own estimate.
    QString m_feeRate;
    const ElectrumServerMode m_mode;
    TestCertificate m_certificate;
    QTemporaryDir m_logDir;
    QProcess m_process;
    quint16 m_port = 0;
    // What the server printed since the last Hold.
    QByteArray m_outputSinceHold;
};

} // namespace kalvren::test
