#pragma once

#include "bitcoin/BlockHeader.h"
#include "bitcoin/HeaderRules.h"
#include "common/Abandonment.h"
#include "common/OwnedTasks.h"
#include "crypto/Hashes.h"
#include "electrum/VerifiedHeaders.h"
#include "network/Outage.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class thread_pool;

namespace kalvren::electrum {
class ElectrumObserver;
} // namespace kalvren::electrum

namespace kalvren::spv {

class HeaderFile;

// The Bitcoin account's own chain of block headers, each checked against the one before it and
// the network's proof-of-work rules, from the rules' checkpoint up to the server's tip. It follows
// the branch with the most work the server shows: a branch that forks below the tip replaces the
// headers above the fork once its work exceeds theirs, never those at or below the checkpoint.
// A header that does not link, carries other bits than the rules require, or misses its target is
// refused with everything the server sends after it: the chain keeps the good headers before it
// and emits ServerRefused. So does an answer that cannot be read (in the headers' form of the
// protocol the server agreed, electrum::HeadersFormOf) or an error answer: a server whose headers
// cannot be read or checked is failing, never followed silently. A run of failed syncs is logged
// once as a warning as it begins (a request left unanswered among them, which the link judges, not
// the server's headers) and once as a sync succeeds again. Headers are kept in a file, so a
// restart fetches only what is new.
//
// The file is read on a worker of the pool, never by the constructor: until then the chain holds
// no header, and CatchUp and Sync wait for the read. It syncs on a worker of the pool when it is
// made while the observer is connected, whenever the observer connects and whenever the server
// announces a new tip. Reads are safe from any thread.
class HeaderChain : public QObject, public electrum::VerifiedHeaders {
    Q_OBJECT

public:
    // The most headers asked for in one request ("blockchain.block.headers" servers give 2,016).
    static constexpr std::uint32_t kBatch = 2016;

    // `storePath` names the file of verified headers; the chain starts from what it holds. Each
    // request asks for at most `batch` headers.
    HeaderChain(bitcoin::HeaderRules rules, const QString& storePath, electrum::ElectrumObserver* observer,
        thread_pool& pool, std::uint32_t batch = kBatch, QObject* parent = nullptr);
    // Stops the chain, then waits for the sync it was running on the pool to end; one still queued
    // throws common::OwnedTasks::Closed instead of running. Other work on the pool is not waited for.
    ~HeaderChain() override;

    // Gives up at once the sync the chain runs on the pool and queues none from now on; one still
    // queued (a paused pool) will do nothing. For an owner about to wait for its pool: such a sync
    // may wait for an answer that only the thread about to wait would deliver. Any thread.
    void Stop();

    // Brings the chain up to the server's tip; blocks on the server's answers, so call it on a
    // worker thread. A failed request is thrown as kalvren::core::Error (an answer that cannot be
    // read emits ServerRefused first); a refused header is no exception: it returns false after
    // keeping what came before it. Concurrent calls run one after the other.
    bool Sync();

    // The height of the highest verified header; none before the checkpoint is verified.
    std::optional<std::uint32_t> TipHeight() const override;
    // The merkle root (digest order) of the verified header at `height`; none outside the chain.
    std::optional<crypto::Hash256> MerkleRootAt(std::uint32_t height) const override;
    // Looked for from the tip down: the blocks asked about are recent.
    std::optional<std::uint32_t> HeightOf(const crypto::Hash256& blockHash) const override;
    // Syncs at once unless the chain reaches `height`; a failed request leaves the chain as it
    // is (logged at debug level). Blocks: a worker thread's call.
    void CatchUp(std::uint32_t height) override;
    // Waits for the sync under way (the one a new tip's announcement started) and syncs again only
    // when the chain still does not reach `height`: on a slow link a sync is round trips. Blocks: a
    // worker thread's call.
    void Reach(std::uint32_t height) override;
    // The hash (digest order) of the verified header at `height`; none outside the chain.
    std::optional<crypto::Hash256> HashAt(std::uint32_t height) const;

signals:
    // The verified tip moved (up, or to another branch).
    void TipChanged(std::uint32_t height);
    // The server sent headers that break the rules or cannot be read: it is failing and should be
    // left. `reason` names the height and the fault, or the answer's.
    void ServerRefused(const QString& reason);
    // A sync brought the chain up to the server's tip: its headers are sound.
    void Synced();

private:
    // The server's headers in [start, start + count), fewer where its chain ends.
    std::vector<bitcoin::BlockHeader> Fetch(std::uint32_t start, std::uint32_t count) const;
    // Puts the headers from the first kept height up to the checkpoint in place when the chain is
    // empty; false when the server's do not lead to the checkpoint's hash.
    bool Seed();
    // The highest height at which the server's chain and ours hold the same header; none when they
    // share none above the checkpoint's.
    std::optional<std::uint32_t> ForkHeight(std::uint32_t serverTip) const;
    // The headers to keep, given the verified headers up to the fork and a branch above it with
    // its headers' hashes.
    void Adopt(std::uint32_t fork, const std::vector<bitcoin::BlockHeader>& branch,
        const std::vector<crypto::Hash256>& hashes);
    // Reads the file of verified headers unless it was read; with the sync lock held.
    void LoadOnce();
    // Sync's work, with the sync lock held.
    bool SyncHeld();
    // Logs a failed sync, as a warning when it begins a run of failures, and emits ServerRefused
    // when the server is to be left for it. Needs the sync lock.
    void Fail(const std::string& what, bool dropServer);
    // Sync, its failure logged at debug level.
    void SyncLogged();
    void QueueSync();

    const bitcoin::HeaderRules m_rules;
    const std::unique_ptr<HeaderFile> m_file;
    electrum::ElectrumObserver* const m_observer;
    thread_pool& m_pool;
    const std::uint32_t m_batch;

    mutable std::mutex m_mutex;
    // From the rules' first kept height on.
    std::vector<bitcoin::BlockHeader> m_headers;
    std::vector<crypto::Hash256> m_hashes;

    // Held through a whole sync and the file's read.
    std::mutex m_syncMutex;
    // Set once the file's headers are in place; written with the sync lock held.
    std::atomic<bool> m_loaded { false };
    // The runs of failed syncs. Needs the sync lock.
    core::Outage m_failures;

    // The syncs queued on the pool: the chain's end waits for these alone, and one that starts
    // after it began does nothing.
    common::OwnedTasks m_tasks;
    // A sync is queued and has not started: announcements meanwhile queue no other.
    std::atomic<bool> m_syncQueued { false };
    // Set by Stop: syncs queued from then on do nothing.
    std::atomic<bool> m_stopped { false };
    // Marks the syncs queued on the pool, so that Stop ends their waits.
    const std::shared_ptr<common::Abandonment> m_queuedWork = std::make_shared<common::Abandonment>();
};

} // namespace kalvren::spv
