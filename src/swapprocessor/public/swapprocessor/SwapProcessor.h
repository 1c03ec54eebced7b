#pragma once

#include "swapprocessor/StoredSwapReads.h"
#include "swapprocessor/SwapSteps.h"

#include "common/Abandonment.h"
#include "common/ThreadPool.h"
#include "orderservice/Order.h"
#include "swaps/Swap.h"

#include "generic-p2p-message.pb.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class QTimer;

namespace kalvren::core::api {
class Account;
}
namespace kalvren::orderservice {
class OrderServiceClient;
}

namespace kalvren::swapprocessor {

// The swap processor's timings; the system runs with the defaults, tests with shorter ones.
struct SwapProcessorTiming {
    // Pause between two passes over the swaps.
    std::chrono::milliseconds pass_interval { 1000 };
    // An unconfirmed message goes again once this many seconds passed since it was sent.
    std::int64_t resend_secs = 30;
    // A finished swap stops resending this many seconds after its last expiry.
    std::int64_t resend_bound_secs = 24 * 60 * 60;
    // How long our own swap start may wait for its order to show up in the book.
    std::chrono::milliseconds swap_start_wait { 30000 };
    // Stop returns after at most this long; a worker still busy then ends on its own.
    std::chrono::milliseconds stop_wait { 2000 };
};

// Whether two records of one order carry the same terms: its id, both assets and its maker, not
// its state or its taker. A swap is made only on the terms its parties checked and accepted.
bool SameTerms(const orderservice::order::Order& left, const orderservice::order::Order& right);

// The swap engine of one installation. It keeps the live swaps (this installation's unfinished
// swaps and finished ones with messages still to deliver) and drives them from one worker
// thread: once a second it starts the step of every swap whose last step has ended, takes in
// the peer messages that arrived, and sends the swaps' queued messages again until the peer
// confirms them. Each swap's step (its chain work, which waits on the network) runs on a
// thread of its own, beside the other swaps' steps: a request that waits out its deadline holds
// its own swap only. The worker never waits for a step; it takes in each step's result once
// the step has ended, and a message for a swap whose step is under way waits until then. A peer
// message that arrives between passes is taken in at once, and a swap it made new (a report of
// a step the peer took, agreed terms) is stepped at once: the report only makes this party look
// sooner. A chain that moved (ChainMoved) has the swaps on their normal path stepped at the next
// wake-up, and a swap whose state moved forward in a pass is stepped again right after it, so
// that a step its own last step opened does not wait for the next pass. Wake-ups coalesce: one
// that comes while a pass runs makes one more pass at most; failed swaps keep the pace of the
// passes. Every pass, the timed one and each wake-up, ends by storing each swap that changed in
// it once; the confirmations of the peer messages it took in go out only after that store, so
// that a crash never loses a message the peer will not send again. Peer messages travel through
// the order-service client.
//
// Lives on the GUI thread, where the client lives: construction, Start, Stop and the client's
// signals run there; the swaps are only touched on the worker thread and their steps' threads,
// under their own mutexes.
// A swap message is taken only from the swap's counterpart, and nothing reaches the swaps
// before the stored ones have been loaded.
class SwapProcessor : public QObject {
    Q_OBJECT

public:
    // What a step or send may do: false only on a swap's error path, where nothing is sent.
    struct SwapSettings {
        bool allow_send = true;
    };
    // One live swap: its order id, its own mutex and the swap.
    using SwapEntry = std::pair<std::string, std::pair<std::shared_ptr<std::mutex>, peertopeer::Swap>>;
    // A list: a step under way keeps its swap in place while other swaps join or leave.
    using Swaps = std::list<SwapEntry>;
    // Every stored swap of this installation, finished or not, in stored order, as one read of
    // the database found them; null when none could be read.
    using StoredSwaps = std::shared_ptr<const std::vector<peertopeer::Swap>>;
    // How long failed loads of the stored swaps go on before the owner is told.
    static constexpr std::chrono::seconds kLoadFailureGrace { 10 };

    using Timing = SwapProcessorTiming;

    // `accounts` in the wallet's order (the first of a currency serves it), `client` the
    // order-service client that carries the peer messages; both outlive the processor.
    // `background` is the owner's pool, which runs the loading of the stored swaps and must
    // outlive the processor. `steps` does the chain work of each pass; without it swaps only
    // exchange messages. Starts loading the stored swaps in the background; the worker starts
    // with Start.
    SwapProcessor(std::vector<core::api::Account*> accounts, orderservice::OrderServiceClient* client,
        thread_pool& background, SwapSteps* steps = nullptr, QObject* parent = nullptr, const Timing& timing = Timing());
    // Stops the worker, waiting for it, and for the loading task.
    ~SwapProcessor() override;

    SwapProcessor(const SwapProcessor&) = delete;
    SwapProcessor& operator=(const SwapProcessor&) = delete;

    // Starts the worker unless it runs.
    void Start();
    // Asks the worker to stop once the steps under way have ended and waits for it while the
    // event loop keeps turning. The steps under way give up their network waits at once and send
    // no more requests (the steps store a swap's stage before each broadcast and look up again
    // what an abandoned answer would have told, so the next Start resumes it). Returns within the
    // stop wait of the timing; a worker still busy then ends by itself and is joined by the next
    // Start or the destructor.
    void Stop();
    // Asks the worker to stop once the steps under way have ended, abandoning their network waits
    // as Stop does, and returns at once: nothing waits on the calling thread, and no network round
    // trip is waited for. Stopped follows once the worker has ended and been joined, unless a
    // Start came first. GUI thread.
    void RequestStop();
    // Whether a worker runs or is still ending.
    bool IsStarted() const;
    // A chain the installation follows moved (a new block, a change at a followed address): the
    // swaps on their normal path are stepped at the worker's next wake-up instead of its next
    // pass. Any thread; returns at once.
    void ChainMoved();
    // Whether the stored swaps have been loaded; peer messages wait until they are.
    bool IsLoaded() const { return m_loaded; }
    // A read of this installation's stored swaps for the owner's lists, which need not parse the
    // documents again when they ask close together: it holds every swap stored before the call.
    // The load begun at construction reads through it too, and announces no change before its
    // read has ended, so a list that follows SwapUpdated before it asks misses no change. Its
    // result is null when none could be read; failures are logged. A task queued on the owner's
    // pool after the call may wait for it: the pool is first-in-first-out. Any thread.
    std::shared_future<StoredSwapsRead> ReadStoredSwaps() const;
    // Whether a read is queued or under way that ReadStoredSwaps would share now. Any thread.
    bool ReadUnderWay() const { return m_reads.Shareable(); }

    // Swaps of the list that are not finished, as the worker last stored or loaded them. Waits
    // neither for a swap's lock nor for the worker's pass, so a screen may ask at any time.
    int SwapInProgressCount() const;

    // This installation's public identity on the order service, which its stored swaps name
    // as maker or taker.
    const std::string& OwnIdentity() const { return m_ownIdentity; }

    // The terms of the orders this installation accepts as taker, kept in the local database
    // until their swap is made, so that a restart between the accept and the swap start loses
    // nothing: the swap is made from them, and a swap start for an order we did not accept, or
    // whose terms have changed since, is refused. Any thread; each is one database operation.
    // False when the terms could not be stored (logged): the order must not be accepted then.
    bool RememberAcceptedOrder(const orderservice::order::Order& order);
    // Whether an accept of the order is remembered; false too when the database cannot be read.
    bool IsAcceptedOrder(const orderservice::order::OrderId& orderId) const;
    // Drops the remembered accept, as when the maker declined it.
    void ForgetAcceptedOrder(const orderservice::order::OrderId& orderId);

signals:
    // A changed swap, after it was stored: at the end of the pass that changed it, from the worker
    // thread, and when a step stores it before a broadcast, from the step's thread.
    void SwapUpdated(const kalvren::peertopeer::Swap& swap);
    // A message for the peer `destination`; from the worker thread, sent on the GUI thread.
    void PeerTwoPeerSend(const QString& destination, const kalvren::peertopeer::protocol::GenericP2pMessage& message);
    // A swap that has just finished; from the worker thread, told to the order service.
    void SendSwapNotification(const kalvren::peertopeer::Swap& swap);
    // The worker that RequestStop asked to stop has ended; on the GUI thread.
    void Stopped();
    // The stored swaps could not be loaded: a text for the user. Loading is tried again at every
    // pass until it succeeds; said once for each run of failures that lasts kLoadFailureGrace.
    // From the worker thread.
    void SwapsLoadFailed(const QString& text);

private slots:
    void OnNewPointToPointMessage(
        const QString& source, const kalvren::peertopeer::protocol::GenericP2pMessage& message);
    void OnPeerTwoPeerSend(
        const QString& destination, const kalvren::peertopeer::protocol::GenericP2pMessage& message) const;
    void OnSendSwapNotification(const kalvren::peertopeer::Swap& swap) const;
    void OnOrdersListChanged();

private:
    // A peer message waiting for the worker, with its sender and (for a swap start or request)
    // the order it names as the book showed it on arrival, when the book had it.
    struct ReceivedMessage {
        std::string source;
        peertopeer::protocol::GenericP2pMessage message;
        std::optional<orderservice::order::Order> order;
    };
    // A received confirmation, by the id of the message it confirms.
    struct ReceivedConfirm {
        std::string source;
        bool confirmed = false;
    };
    // Our own swap start that arrived before its order showed in the book.
    struct PendingSwapStart {
        std::string source;
        peertopeer::protocol::GenericP2pMessage message;
        std::chrono::steady_clock::time_point deadline;
    };
    // Worker loop and pass (SwapProcessor.cpp).
    void ProcessSwaps();
    // Waits out the pass interval; messages that arrive meanwhile are taken in at once.
    void AwaitNextPass();
    // Takes in the peer messages that arrived, steps at once the swaps they made new, and sends
    // what is due. The worker's, with the list locked.
    void TakeInMessages();
    // The end of a pass: stores each swap changed in it, then sends the confirmations of the
    // messages it took in for that swap and announces it; the swaps it moved forward are then
    // stepped at the next wake-up. A swap that could not be stored keeps its confirmations and
    // is tried again at the end of the next pass. The worker's, with the list locked.
    void StoreChanged();
    // Starts the swap's step on a thread of its own, unless a step of it is under way; then the
    // swap is stepped again once that step has ended and been stored. The worker's.
    void ProcessSwapAt(SwapEntry& entry);
    // The step of one swap: its chain work with the swap locked, on the step's own thread; its
    // result is left for the worker, which is woken.
    void StepSwap(const std::string& id, std::mutex& mutex, peertopeer::Swap& swap);
    // Takes in the results of the steps that have ended: each changed swap is marked for the
    // store, and one that moved forward or was asked for meanwhile is stepped again after it.
    // The worker's, with the list locked.
    void TakeInEndedSteps();
    // Whether a step of the swap is under way or its result not taken in yet; the swap is left
    // to the step then. The worker's.
    bool Stepping(const std::string& id) const { return m_stepping.count(id) != 0; }
    // At the worker's end: waits for every step under way and stores what they changed.
    void EndSteps();
    // After a chain moved: every listed swap on its normal path is to be stepped at once, and one
    // whose step is under way once that step has ended, if it is still on that path.
    void StepWhatWaitsOnTheChains();
    // Whether a chain that moved has `swap` stepped at once: it is on its normal path, unfinished.
    static bool WaitsOnTheChains(const peertopeer::Swap& swap);
    void ProcessFinishedSwaps(Swaps& swaps);
    static SwapEntry* FindSwap(const std::string& orderId, Swaps& swaps);
    void WaitForWorker(std::optional<std::chrono::milliseconds> limit);
    // After RequestStop: joins the worker once it has ended and says so. GUI thread.
    void CheckStopped();
    // Ends the running worker's network waits and refuses its later requests. GUI thread.
    void AbandonWork();

    // Loading and saving (SwapStorage.cpp).
    void LoadFromDatabase();
    // One read of the database on the calling thread: every stored swap of the installation
    // `ownIdentity`, those read before a failure. Logs failures, throws nothing.
    static StoredSwapsRead ReadDatabase(const std::string& ownIdentity);
    // Appends the stored swaps not listed yet; false, logged and remembered when the database
    // could not be read.
    bool LoadSwaps();
    // Appends the swaps of `swaps` that are not finished or still have messages to send, and
    // are not listed yet; remembers and logs a failed read.
    void TakeInStored(const StoredSwaps& swaps, bool read);
    // After a failed load: tells the owner once, then loads again. The worker's, at each pass.
    void RetryLoad();
    // Stores the swap at once; a failed save is remembered and tried again by every pass.
    bool UpdateDatabase(const peertopeer::Swap& swap);
    // Marks the swap changed: it is stored at the end of the pass.
    void MarkChanged(const peertopeer::Swap& swap);
    // Counts the swap as in progress or not, for SwapInProgressCount.
    void NoteProgress(const peertopeer::Swap& swap);
    bool IsUnsaved(const std::string& orderId) const;
    // The stored swap of this installation with that id, when there is one.
    std::optional<peertopeer::Swap> FindStoredSwap(const std::string& orderId) const;

    // Intake (MessageIntake.cpp).
    bool AcceptSwapStart(const std::string& source, const peertopeer::protocol::GenericP2pMessage& message);
    void Enqueue(ReceivedMessage message);
    void FileConfirm(const std::string& source, const peertopeer::protocol::MessageConfirm& confirm);
    void ProcessReceivedMessages(const SwapSettings& settings, Swaps& swaps);
    // The listed swap of that id. Without one, a stored swap of ours (a finished one) has the
    // message confirmed to its counterpart, so that it stops coming, and the result is null.
    SwapEntry* FindListedSwap(const std::string& orderId, const ReceivedMessage& message,
        const SwapSettings& settings, Swaps& swaps);
    // Runs `handle` on the listed swap of that id, locked, when the message comes from its
    // counterpart.
    void HandleForSwap(const std::string& orderId, const ReceivedMessage& received, const SwapSettings& settings,
        Swaps& swaps, const std::function<void(peertopeer::Swap&)>& handle);
    // Applies the peer's report `view` to the swap, confirms it, and answers it when due.
    void ApplySwapData(const ReceivedMessage& received, const peertopeer::Swap& view, const SwapSettings& settings,
        peertopeer::Swap& swap);
    // Whether the message comes from the swap's counterpart; logs a drop when not.
    bool IsFromCounterpart(const peertopeer::Swap& swap, const ReceivedMessage& received) const;

    // Handlers of the swap protocol (SwapProcessorHandshake.cpp); the worker holds the list.
    void OnSwapStartMessage(const ReceivedMessage& received, const SwapSettings& settings, Swaps& swaps);
    void OnSwapRequestMessage(const ReceivedMessage& received, const SwapSettings& settings, Swaps& swaps);
    // Whether a listed or stored swap of this installation, in any state, already uses that
    // secret hash (in any letter case); true too when the stored swaps cannot be read. Locks
    // each listed swap in turn but those whose step is under way: the caller holds none.
    bool SecretHashInUse(const std::string& secretHash, Swaps& swaps) const;
    void OnSwapAcceptedMessage(const ReceivedMessage& received, const SwapSettings& settings, Swaps& swaps);
    void OnSwapDeclinedMessage(const ReceivedMessage& received, const SwapSettings& settings, Swaps& swaps);
    void OnSwapDataMessage(const ReceivedMessage& received, const SwapSettings& settings, Swaps& swaps);
    // Marks the swap changed and confirms `messageId` to the peer once it is stored.
    void CloseHandling(peertopeer::Swap& swap, const std::string& messageId, const SwapSettings& settings);
    // Confirms the peer's message `messageId` of the swap once the swap is stored at the end of
    // the pass, so that the peer goes on sending it until what it carried is kept.
    void ConfirmAfterStore(const peertopeer::Swap& swap, const std::string& messageId, const SwapSettings& settings);
    peertopeer::Swap& AppendSwap(peertopeer::Swap swap, Swaps& swaps);
    // Builds a side's HTLC code with the first account of its currency.
    peertopeer::Swap::HtlcContractBuilder ContractBuilder() const;
    // The first account of that asset's currency; its wallet or HTLC address.
    const core::api::Account* AccountFor(const std::string& assetName) const;
    std::optional<std::string> WalletAddressFor(const std::string& assetName) const;
    std::optional<std::string> HtlcAddressFor(const std::string& assetName) const;

    // Sending (SwapSending.cpp). Callers hold the swap's mutex.
    void SendSwapRequest(const SwapSettings& settings, peertopeer::Swap& swap, bool maybeSkipped);
    void SendSwapAccept(const SwapSettings& settings, peertopeer::Swap& swap, bool maybeSkipped);
    void SendSwapDecline(
        const QString& reason, const SwapSettings& settings, peertopeer::Swap& swap, bool maybeSkipped);
    void SendSwapDataMessage(peertopeer::protocol::SwapDataActionType action, bool success,
        const SwapSettings& settings, peertopeer::Swap& swap, bool maybeSkipped);
    void SendMessageConfirm(bool confirmed, const std::string& messageId, const SwapSettings& settings,
        const peertopeer::Swap& swap);
    void SendQueued(peertopeer::protocol::GenericP2pMessage message, const SwapSettings& settings,
        peertopeer::Swap& swap, bool maybeSkipped);
    void ProcessSendMessages(const SwapSettings& settings, Swaps& swaps);
    void ProcessSendMessagesOf(const SwapSettings& settings, peertopeer::Swap& swap);
    // The peer spoke, so it is reachable: the unconfirmed head of the swap's queue goes again at
    // this pass, unless it went moments ago (two parties whose messages cross answer each other
    // once, not back and forth).
    void ResendToSpeakingPeer(peertopeer::Swap& swap) const;
    // Back after a stop with nothing unconfirmed (a stored swap's unconfirmed head is made due
    // as it is taken in), this party asks for what it lacks: the own report its peer acted on
    // last goes again, which a peer that still holds a report for this party answers at once.
    // Nothing when a step has queued a message since.
    void AskAgainOnReturn(const SwapSettings& settings, peertopeer::Swap& swap);
    // Forgets confirmations whose message waits in no queue of the list.
    void PruneConfirms(Swaps& swaps);
    // Where the swap's messages go: the maker's identity for a taker, the taker's for a maker.
    static std::optional<std::string> PeerIdentity(const peertopeer::Swap& swap);

    const std::vector<core::api::Account*> m_accounts;
    orderservice::OrderServiceClient* const m_client;
    thread_pool& m_background;
    SwapSteps* const m_steps;
    const Timing m_timing;
    // This installation's public identity on the order service.
    const std::string m_ownIdentity;

    Swaps m_swaps;
    mutable std::mutex m_swapsMutex;
    // Ids of swaps changed since they were last stored: changed in the pass under way, or whose
    // last save failed. The worker's alone.
    std::unordered_set<std::string> m_unsaved;
    // A confirmation that waits for its swap's store.
    struct ConfirmAfterStoreEntry {
        std::string message_id;
        bool allow_send = true;
    };
    // By swap id, the confirmations that wait for its store; the worker's alone.
    std::unordered_map<std::string, std::vector<ConfirmAfterStoreEntry>> m_confirmsAfterStore;

    std::thread m_worker;
    // The mark of the running worker's work, abandoned when it is asked to stop; each Start
    // makes a new one. GUI thread.
    std::shared_ptr<common::Abandonment> m_workAbandonment;
    // Looks for the end of a worker that RequestStop asked to stop.
    QTimer* const m_stopCheck;
    std::atomic<bool> m_started { false };
    std::atomic<bool> m_running { false };
    std::atomic<bool> m_workerDone { true };
    std::mutex m_sleepMutex;
    std::condition_variable m_wake;
    // A peer message arrived since the worker last looked; under m_sleepMutex.
    bool m_messagesArrived = false;
    // A chain moved since the worker last looked; under m_sleepMutex.
    bool m_chainMoved = false;
    // Ids of the swaps to step at the next wake-up: a message made them new, their chain moved,
    // or their state moved forward in the last pass. The worker's alone.
    std::set<std::string> m_stepAtOnce;
    // Ids of the swaps whose state moved forward in the pass under way: stepped again once the
    // pass has stored them. The worker's alone.
    std::set<std::string> m_movedForward;
    // Ids of the stored swaps taken in at the start with nothing unconfirmed that have not asked
    // their peer again yet; under m_swapsMutex.
    std::set<std::string> m_askAgain;

    // A step under way: its thread's end, and the swap's secret hash, which no step changes and
    // which a swap request is checked against while the step holds the swap.
    struct StepUnderWay {
        std::future<void> ended;
        std::string secret_hash;
    };
    // What an ended step left for the worker.
    struct StepResult {
        std::string id;
        bool changed = false;
        bool moved_forward = false;
    };
    // By swap id, the steps under way and those whose result is not taken in yet. The worker's
    // alone.
    std::map<std::string, StepUnderWay> m_stepping;
    // Ids of the swaps to step again once their step under way has ended: a message, a chain
    // move or a step of their own asked for it meanwhile. The worker's alone.
    std::set<std::string> m_stepWhenEnded;
    // Ids of the swaps whose step was under way when a chain moved: stepped again once it has
    // ended if they are on their normal path then. The worker's alone.
    std::set<std::string> m_chainMovedWhileStepping;
    // The results of the ended steps, until the worker takes them in.
    std::vector<StepResult> m_stepResults;
    std::mutex m_stepResultsMutex;
    // A step ended since the worker last looked; under m_sleepMutex.
    bool m_stepEnded = false;

    std::future<bool> m_loading;
    // Shared by the first load and the owner's lists.
    mutable StoredSwapReads m_reads;
    std::atomic<bool> m_loaded { false };
    // The last load failed; the worker tries again.
    std::atomic<bool> m_loadFailed { false };
    // When the worker's current run of failed loads began, and whether it told the owner of it.
    std::optional<std::chrono::steady_clock::time_point> m_loadFailingSince;
    bool m_loadFailureTold = false;
    // Ids of the listed swaps that are not finished.
    std::unordered_set<std::string> m_inProgress;
    mutable std::mutex m_inProgressMutex;

    std::deque<ReceivedMessage> m_receivedMessages;
    std::mutex m_receivedMessagesMutex;
    std::unordered_map<std::string, ReceivedConfirm> m_messageConfirms;
    std::mutex m_messageConfirmsMutex;

    // GUI thread only.
    std::vector<PendingSwapStart> m_pendingSwapStarts;
};

} // namespace kalvren::swapprocessor
