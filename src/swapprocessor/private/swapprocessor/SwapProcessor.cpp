#include "swapprocessor/SwapProcessor.h"

#include "common/Log.h"
#include "swapprocessor/Guarded.h"
#include "swapprocessor/WriteAhead.h"
#include "orderservice/OrderServiceClient.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaType>
#include <QTimer>

#include <utility>


namespace kalvren::swapprocessor {

namespace {

constexpr auto kSwapProcessorLog = kalvren::log::Swaps;
constexpr int kSwapProcessorStopCheckMs = 10;

} // namespace

SwapProcessor::SwapProcessor(std::vector<core::api::Account*> accounts, orderservice::OrderServiceClient* client,
    thread_pool& background, SwapSteps* steps, QObject* parent, const Timing& timing)
    : QObject(parent)
    , m_accounts(std::move(accounts))
    , m_client(client)
    , m_background(background)
    , m_steps(steps)
    , m_timing(timing)
    , m_ownIdentity(client->NetworkIdentity().id)
    , m_stopCheck(new QTimer(this))
    , m_reads(background)
{
    m_stopCheck->setInterval(kSwapProcessorStopCheckMs);
    connect(m_stopCheck, &QTimer::timeout, this, &SwapProcessor::CheckStopped);

    qRegisterMetaType<peertopeer::Swap>("Swap");
    qRegisterMetaType<peertopeer::Swap>("kalvren::peertopeer::Swap");
    qRegisterMetaType<peertopeer::protocol::GenericP2pMessage>("kalvren::peertopeer::protocol::GenericP2pMessage");

    connect(this, &SwapProcessor::PeerTwoPeerSend, this, &SwapProcessor::OnPeerTwoPeerSend, Qt::QueuedConnection);
    connect(this, &SwapProcessor::SendSwapNotification, this, &SwapProcessor::OnSendSwapNotification,
        Qt::QueuedConnection);
    connect(client->Signals(), &core::api::IPeerToPeerProviderSignals::NewPointToPointMessage, this,
        &SwapProcessor::OnNewPointToPointMessage);
    connect(client, &orderservice::OrderServiceClient::OrdersListChanged, this, &SwapProcessor::OnOrdersListChanged);

    LoadFromDatabase();
}

SwapProcessor::~SwapProcessor()
{
    m_running = false;
    AbandonWork();
    m_wake.notify_all();
    WaitForWorker(std::nullopt);
    if (m_loading.valid())
        m_loading.wait();
}

void SwapProcessor::Start()
{
    if (m_running)
        return;
    // A worker that outlived the last Stop ends first: two must never run.
    WaitForWorker(std::nullopt);
    m_started = true;
    m_running = true;
    m_workerDone = false;
    m_workAbandonment = std::make_shared<common::Abandonment>();
    m_worker = std::thread([this, mark = m_workAbandonment] {
        const common::Abandonment::Scope scope(mark);
        ProcessSwaps();
        m_workerDone = true;
    });
}

void SwapProcessor::Stop()
{
    if (!m_started && !m_running)
        return;
    m_running = false;
    AbandonWork();
    m_wake.notify_all();
    WaitForWorker(m_timing.stop_wait);
}

void SwapProcessor::AbandonWork()
{
    if (m_workAbandonment)
        m_workAbandonment->Abandon();
}

void SwapProcessor::WaitForWorker(std::optional<std::chrono::milliseconds> limit)
{
    if (!m_worker.joinable())
        return;
    // The event loop keeps turning: the step under way may wait for answers that reach the
    // network observers through it.
    QElapsedTimer elapsed;
    elapsed.start();
    while (!m_workerDone && (!limit || elapsed.elapsed() < limit->count())) {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!m_workerDone) {
        KLOG(kSwapProcessorLog, kalvren::log::warning) << "The swap worker is still busy and ends on its own";
        return;
    }
    // A stop asked before (RequestStop) may have joined the worker from the loop above.
    if (m_worker.joinable())
        m_worker.join();
    m_started = false;
}

void SwapProcessor::RequestStop()
{
    // Not running before the step's waits are given up: a step that ends at the abandonment
    // finds a worker that starts no other.
    m_running = false;
    AbandonWork();
    m_wake.notify_all();
    m_stopCheck->start();
}

void SwapProcessor::CheckStopped()
{
    if (m_running) {
        // Started again: Start has joined the worker that was asked to stop.
        m_stopCheck->stop();
        return;
    }
    if (!m_workerDone)
        return;
    m_stopCheck->stop();
    if (m_worker.joinable())
        m_worker.join();
    m_started = false;
    emit Stopped();
}

bool SwapProcessor::IsStarted() const
{
    return m_started || m_running;
}

int SwapProcessor::SwapInProgressCount() const
{
    std::lock_guard<std::mutex> lock(m_inProgressMutex);
    return static_cast<int>(m_inProgress.size());
}

void SwapProcessor::ChainMoved()
{
    {
        std::lock_guard<std::mutex> lock(m_sleepMutex);
        m_chainMoved = true;
    }
    m_wake.notify_all();
}

void SwapProcessor::ProcessSwaps()
{
    while (m_running) {
        RetryLoad();
        {
            std::unique_lock<std::mutex> listLock(m_swapsMutex, std::try_to_lock);
            if (listLock.owns_lock()) {
                // Swaps that messages add meanwhile join the end of the list, and this pass.
                for (auto entry = m_swaps.begin(); entry != m_swaps.end() && m_running; ++entry) {
                    ProcessSwapAt(*entry);
                    InvokeGuarded("Messages", [&] { TakeInMessages(); });
                }
                InvokeGuarded("Messages", [&] {
                    TakeInMessages();
                    PruneConfirms(m_swaps);
                });
                InvokeGuarded("Storage", [&] { StoreChanged(); });
                InvokeGuarded("Messages", [&] { ProcessFinishedSwaps(m_swaps); });
            }
        }
        AwaitNextPass();
    }
    EndSteps();
}

void SwapProcessor::EndSteps()
{
    for (auto& [id, step] : m_stepping)
        step.ended.wait();
    std::lock_guard<std::mutex> listLock(m_swapsMutex);
    InvokeGuarded("Steps", [&] { TakeInEndedSteps(); });
    InvokeGuarded("Storage", [&] { StoreChanged(); });
}

void SwapProcessor::AwaitNextPass()
{
    const auto due = std::chrono::steady_clock::now() + m_timing.pass_interval;
    while (m_running) {
        bool chainMoved = false;
        // Swaps the last pass moved forward go on at once; otherwise the worker sleeps until a
        // message or a chain wakes it, or the next pass is due.
        if (m_stepAtOnce.empty()) {
            std::unique_lock<std::mutex> sleepLock(m_sleepMutex);
            if (!m_wake.wait_until(sleepLock, due,
                    [this] { return !m_running || m_messagesArrived || m_chainMoved || m_stepEnded; }))
                return;
            m_messagesArrived = false;
            m_stepEnded = false;
            chainMoved = std::exchange(m_chainMoved, false);
        }
        if (!m_running)
            return;
        // Only the loading of the stored swaps holds the list besides the worker, for a moment.
        std::lock_guard<std::mutex> listLock(m_swapsMutex);
        InvokeGuarded("Messages", [&] {
            if (chainMoved)
                StepWhatWaitsOnTheChains();
            TakeInMessages();
        });
        InvokeGuarded("Storage", [&] { StoreChanged(); });
    }
}

// A failed swap keeps the pace of the passes, and a finished one waits on no chain.
bool SwapProcessor::WaitsOnTheChains(const peertopeer::Swap& swap)
{
    return !swap.error_state && !swap.IsFinishedState();
}

void SwapProcessor::StepWhatWaitsOnTheChains()
{
    for (SwapEntry& entry : m_swaps) {
        // Its state is its step's until the step ends: looked at then.
        if (Stepping(entry.first)) {
            m_chainMovedWhileStepping.insert(entry.first);
            continue;
        }
        std::unique_lock<std::mutex> swapLock(*entry.second.first, std::try_to_lock);
        if (swapLock.owns_lock() && WaitsOnTheChains(entry.second.second))
            m_stepAtOnce.insert(entry.first);
    }
}

void SwapProcessor::TakeInMessages()
{
    const SwapSettings sending { true };
    TakeInEndedSteps();
    ProcessReceivedMessages(sending, m_swaps);
    // What a message made new (a transaction the peer names, agreed terms) is looked at now,
    // not at the next pass; the steps still decide on this party's own lookups only.
    for (const std::string& id : std::exchange(m_stepAtOnce, {})) {
        if (SwapEntry* entry = FindSwap(id, m_swaps))
            ProcessSwapAt(*entry);
    }
    ProcessSendMessages(sending, m_swaps);
}

void SwapProcessor::ProcessSwapAt(SwapEntry& entry)
{
    const std::string& id = entry.first;
    if (Stepping(id)) {
        m_stepWhenEnded.insert(id);
        return;
    }
    std::string secretHash;
    {
        std::unique_lock<std::mutex> swapLock(*entry.second.first, std::try_to_lock);
        if (!swapLock.owns_lock())
            return;
        secretHash = entry.second.second.communication.secret_hash;
    }
    // The list keeps the entry in place while its step runs: the worker erases no swap whose
    // step is under way.
    std::mutex& mutex = *entry.second.first;
    peertopeer::Swap& swap = entry.second.second;
    m_stepping[id] = StepUnderWay {
        std::async(std::launch::async,
            [this, id, &mutex, &swap, mark = common::Abandonment::OfThisThread()] {
                // The worker's mark: a stop gives up the step's network waits too.
                const common::Abandonment::Scope scope(mark);
                StepSwap(id, mutex, swap);
            }),
        std::move(secretHash)
    };
}

void SwapProcessor::StepSwap(const std::string& id, std::mutex& mutex, peertopeer::Swap& swap)
{
    StepResult result { id };
    {
        std::lock_guard<std::mutex> swapLock(mutex);
        // A step's broadcast, and what follows it in the step, may take long on a slow link: the
        // swap it stored before the broadcast is announced at once, not when the step ends.
        const StoreListener listener([this](const peertopeer::Swap& stored) { emit SwapUpdated(stored); });
        const std::string what = "Swap " + id;
        // One guard around the whole step of this swap: whatever throws, its result still
        // reaches the worker.
        InvokeGuarded(what.c_str(), [&] {
            const peertopeer::Swap before = swap;
            if (m_steps != nullptr) {
                InvokeGuarded(what.c_str(), [&] {
                    const SwapSettings settings { !swap.error_state };
                    const SwapDataReport report = [&](peertopeer::protocol::SwapDataActionType action, bool success,
                                                      bool maybeSkipped) {
                        SendSwapDataMessage(action, success, settings, swap, maybeSkipped);
                    };
                    if (swap.error_state)
                        m_steps->ProcessSwapError(settings.allow_send, swap, report);
                    else
                        m_steps->ProcessSwapNormal(settings.allow_send, swap, report);
                });
            }
            if (!swap.error_state && swap.IsSwappedState() && !swap.IsFinishedState()) {
                swap.SetFinishedState();
                emit SendSwapNotification(swap);
            }
            result.changed = !(swap == before);
            // A step that moved the swap forward may have opened the next one (a learned secret
            // opens the redeem): it runs right after the swap was stored, not a pass later. Each
            // such step moves the state forward, so they end.
            result.moved_forward = !swap.error_state && !swap.IsFinishedState() && swap.state > before.state;
        });
    }
    {
        std::lock_guard<std::mutex> lock(m_stepResultsMutex);
        m_stepResults.push_back(std::move(result));
    }
    {
        std::lock_guard<std::mutex> lock(m_sleepMutex);
        m_stepEnded = true;
    }
    m_wake.notify_all();
}

void SwapProcessor::TakeInEndedSteps()
{
    std::vector<StepResult> results;
    {
        std::lock_guard<std::mutex> lock(m_stepResultsMutex);
        results.swap(m_stepResults);
    }
    for (const StepResult& result : results) {
        const auto step = m_stepping.find(result.id);
        if (step != m_stepping.end()) {
            step->second.ended.wait();
            m_stepping.erase(step);
        }
        const bool chainMoved = m_chainMovedWhileStepping.erase(result.id) != 0;
        bool again = m_stepWhenEnded.erase(result.id) != 0 || result.moved_forward;
        SwapEntry* entry = FindSwap(result.id, m_swaps);
        if (entry != nullptr) {
            std::lock_guard<std::mutex> swapLock(*entry->second.first);
            again = again || (chainMoved && WaitsOnTheChains(entry->second.second));
            if (result.changed)
                MarkChanged(entry->second.second);
        }
        if (again)
            m_movedForward.insert(result.id);
    }
}

void SwapProcessor::StoreChanged()
{
    // The changed swaps, and those with messages to confirm that changed nothing.
    std::set<std::string> ids(m_unsaved.begin(), m_unsaved.end());
    for (const auto& [id, confirms] : m_confirmsAfterStore)
        ids.insert(id);
    for (const std::string& id : ids) {
        // A swap whose step is under way is stored once the step has ended.
        if (Stepping(id))
            continue;
        SwapEntry* entry = FindSwap(id, m_swaps);
        if (entry == nullptr) {
            m_unsaved.erase(id);
            m_confirmsAfterStore.erase(id);
            continue;
        }
        std::lock_guard<std::mutex> swapLock(*entry->second.first);
        const peertopeer::Swap& swap = entry->second.second;
        const bool changed = IsUnsaved(id);
        if (changed && !UpdateDatabase(swap))
            continue;
        const auto waiting = m_confirmsAfterStore.find(id);
        if (waiting != m_confirmsAfterStore.end()) {
            for (const ConfirmAfterStoreEntry& confirm : waiting->second)
                SendMessageConfirm(true, confirm.message_id, SwapSettings { confirm.allow_send }, swap);
            m_confirmsAfterStore.erase(waiting);
        }
        if (changed)
            emit SwapUpdated(swap);
    }
    m_stepAtOnce.merge(m_movedForward);
    m_movedForward.clear();
}

void SwapProcessor::ProcessFinishedSwaps(Swaps& swaps)
{
    for (auto it = swaps.begin(); it != swaps.end();) {
        if (Stepping(it->first)) {
            ++it;
            continue;
        }
        std::unique_lock<std::mutex> swapLock(*it->second.first, std::try_to_lock);
        // A swap whose last state is not stored yet stays until it is.
        const bool done = swapLock.owns_lock() && it->second.second.IsFinishedState()
            && it->second.second.send_queue.IsEmpty() && !IsUnsaved(it->first);
        swapLock = {};
        if (done)
            it = swaps.erase(it);
        else
            ++it;
    }
}

SwapProcessor::SwapEntry* SwapProcessor::FindSwap(const std::string& orderId, Swaps& swaps)
{
    for (SwapEntry& entry : swaps) {
        if (entry.first == orderId)
            return &entry;
    }
    return nullptr;
}

} // namespace kalvren::swapprocessor
