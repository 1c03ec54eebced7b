#include "spv/HeaderChain.h"

#include "common/Log.h"
#include "common/ThreadPool.h"
#include "electrum/ElectrumObserver.h"
#include "electrum/RequestBlockHeaders.h"
#include "electrum/RequestTipHeight.h"
#include "network/Error.h"
#include "spv/HeaderFile.h"

#include <algorithm>
#include <utility>

namespace kalvren::spv {

using bitcoin::BlockHeader;
using bitcoin::Uint256;

namespace {

// The most headers a sync makes room for at once beyond those held: over two years of blocks.
constexpr std::size_t kReserveAhead = 1 << 17;

// The work behind headers of a target, computed once per target: the bits change once a retarget
// period, and the 256-bit division costs more than a header's check.
class WorkOfBits {
public:
    Uint256 operator()(std::uint32_t bits)
    {
        if (!m_work || bits != m_bits) {
            m_bits = bits;
            m_work = bitcoin::WorkOf(*bitcoin::TargetFromBits(bits));
        }
        return *m_work;
    }

private:
    std::uint32_t m_bits = 0;
    std::optional<Uint256> m_work;
};

} // namespace

HeaderChain::HeaderChain(bitcoin::HeaderRules rules, const QString& storePath, electrum::ElectrumObserver* observer,
    thread_pool& pool, std::uint32_t batch, QObject* parent)
    : QObject(parent)
    , m_rules(std::move(rules))
    , m_file(std::make_unique<HeaderFile>(storePath, m_rules.GetCheckpoint(), m_rules.FirstKeptHeight()))
    , m_observer(observer)
    , m_pool(pool)
    , m_batch(std::max<std::uint32_t>(batch, 1))
{
    connect(m_observer, &electrum::ElectrumObserver::Connected, this, &HeaderChain::QueueSync);
    connect(m_observer, &electrum::ElectrumObserver::NewNotification, this, [this](const QByteArray& notification) {
        if (notification.contains("\"blockchain.headers.subscribe\""))
            QueueSync();
    });
    // The file is read on the pool: the first task loads it, and syncs too where connected.
    QueueSync();
}

void HeaderChain::LoadOnce()
{
    if (m_loaded)
        return;
    HeaderFile::Records records = m_file->Load();
    const auto& checkpoint = m_rules.GetCheckpoint();
    if (records.headers.empty() && checkpoint.header && m_rules.FirstKeptHeight() == checkpoint.height) {
        records.headers.push_back(*checkpoint.header);
        records.hashes.push_back(checkpoint.hash);
        if (!m_file->Replace(0, records.headers)) {
            KLOG(log::ElectrumObserver, log::warning) << "headers: the file of verified headers could not be written";
        }
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_headers = std::move(records.headers);
        m_hashes = std::move(records.hashes);
    }
    m_loaded = true;
}

HeaderChain::~HeaderChain()
{
    Stop();
    m_tasks.Close();
}

void HeaderChain::Stop()
{
    m_stopped = true;
    m_queuedWork->Abandon();
}

std::optional<std::uint32_t> HeaderChain::TipHeight() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_headers.empty())
        return std::nullopt;
    return m_rules.FirstKeptHeight() + static_cast<std::uint32_t>(m_headers.size() - 1);
}

void HeaderChain::CatchUp(std::uint32_t height)
{
    if (!m_loaded) {
        const std::lock_guard<std::mutex> syncLock(m_syncMutex);
        LoadOnce();
    }
    const auto tip = TipHeight();
    if (!tip || *tip < height)
        SyncLogged();
}

void HeaderChain::Reach(std::uint32_t height)
{
    const auto reaches = [this, height] {
        const auto tip = TipHeight();
        return tip && *tip >= height;
    };
    if (m_loaded && reaches())
        return;
    {
        const std::lock_guard<std::mutex> underWay(m_syncMutex);
        LoadOnce();
    }
    if (!reaches())
        SyncLogged();
}

void HeaderChain::SyncLogged()
{
    try {
        Sync();
    } catch (const core::Error& error) {
        KLOG(log::ElectrumObserver, log::debug) << "headers: sync failed: " << error.message;
    } catch (const std::exception& e) {
        KLOG(log::ElectrumObserver, log::debug) << "headers: sync failed: " << e.what();
    }
}

std::optional<crypto::Hash256> HeaderChain::MerkleRootAt(std::uint32_t height) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const std::uint32_t base = m_rules.FirstKeptHeight();
    if (height < base || height - base >= m_headers.size())
        return std::nullopt;
    return m_headers[height - base].merkleRoot;
}

std::optional<std::uint32_t> HeaderChain::HeightOf(const crypto::Hash256& blockHash) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = std::find(m_hashes.rbegin(), m_hashes.rend(), blockHash);
    if (found == m_hashes.rend())
        return std::nullopt;
    return m_rules.FirstKeptHeight() + static_cast<std::uint32_t>(m_hashes.rend() - found - 1);
}

std::optional<crypto::Hash256> HeaderChain::HashAt(std::uint32_t height) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const std::uint32_t base = m_rules.FirstKeptHeight();
    if (height < base || height - base >= m_hashes.size())
        return std::nullopt;
    return m_hashes[height - base];
}

std::vector<BlockHeader> HeaderChain::Fetch(std::uint32_t start, std::uint32_t count) const
{
    auto answer = m_observer->SendRequest<electrum::BlockHeadersAnswer, RequestBlockHeaders>(
        start, count, electrum::HeadersFormOf(m_observer->AgreedProtocol()));
    if (answer.headers.size() > count)
        answer.headers.resize(count);
    return std::move(answer.headers);
}

bool HeaderChain::Seed()
{
    if (!m_headers.empty())
        return true;
    const std::uint32_t checkpoint = m_rules.GetCheckpoint().height;
    std::vector<BlockHeader> run;
    for (std::uint32_t next = m_rules.FirstKeptHeight(); next <= checkpoint;) {
        const auto batch = Fetch(next, std::min(m_batch, checkpoint - next + 1));
        if (batch.empty())
            break;
        run.insert(run.end(), batch.begin(), batch.end());
        next += static_cast<std::uint32_t>(batch.size());
    }
    if (const char* fault = m_rules.FaultOfRunToCheckpoint(run)) {
        Fail("headers refused: the headers up to the checkpoint " + std::to_string(checkpoint) + " " + fault, true);
        return false;
    }
    std::vector<crypto::Hash256> hashes;
    hashes.reserve(run.size());
    for (const auto& header : run)
        hashes.push_back(header.Hash());
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_headers = run;
        m_hashes = std::move(hashes);
    }
    if (!m_file->Replace(0, m_headers)) {
        KLOG(log::ElectrumObserver, log::warning) << "headers: the file of verified headers could not be written";
    }
    return true;
}

std::optional<std::uint32_t> HeaderChain::ForkHeight(std::uint32_t serverTip) const
{
    const std::uint32_t base = m_rules.FirstKeptHeight();
    const std::uint32_t checkpoint = m_rules.GetCheckpoint().height;
    std::uint32_t height = std::min(base + static_cast<std::uint32_t>(m_headers.size() - 1), serverTip);
    for (std::uint32_t step = 1;; step *= 2) {
        const auto fetched = Fetch(height, 1);
        if (!fetched.empty() && fetched.front().Hash() == m_hashes[height - base])
            return height;
        if (height == checkpoint)
            return std::nullopt;
        height = height - checkpoint > step ? height - step : checkpoint;
    }
}

void HeaderChain::Adopt(
    std::uint32_t fork, const std::vector<BlockHeader>& branch, const std::vector<crypto::Hash256>& hashes)
{
    const std::size_t keep = fork - m_rules.FirstKeptHeight() + 1;
    if (keep > m_headers.size())
        return;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_headers.resize(keep);
        m_hashes.resize(keep);
        m_headers.insert(m_headers.end(), branch.begin(), branch.end());
        m_hashes.insert(m_hashes.end(), hashes.begin(), hashes.end());
    }
    if (!branch.empty()) {
        if (!m_file->Replace(keep, branch)) {
            KLOG(log::ElectrumObserver, log::warning) << "headers: the file of verified headers could not be written";
        }
        emit TipChanged(fork + static_cast<std::uint32_t>(branch.size()));
    }
}

bool HeaderChain::Sync()
{
    const std::lock_guard<std::mutex> syncLock(m_syncMutex);
    m_failures.Attempted();
    bool synced = false;
    try {
        synced = SyncHeld();
    } catch (const core::Error& error) {
        // No answer in time is the link's to judge; any other failure is the server's headers'.
        if (error.code != core::Error::kNoAnswer)
            Fail("headers could not be read: " + error.message, true);
        else if (error.kind != core::Error::Kind::Abandoned)
            Fail("headers: no answer: " + error.message, false);
        throw;
    }
    if (synced) {
        if (const auto outage = m_failures.Reached()) {
            KLOG(log::ElectrumObserver, log::warning) << "headers: synced again " << *outage;
        }
        emit Synced();
    }
    return synced;
}

bool HeaderChain::SyncHeld()
{
    LoadOnce();
    const std::int64_t serverTip = m_observer->SendRequest<std::int64_t, RequestTipHeight>();
    const std::uint32_t base = m_rules.FirstKeptHeight();
    if (serverTip < static_cast<std::int64_t>(m_rules.GetCheckpoint().height))
        return true;
    if (!Seed())
        return false;
    const auto tip = static_cast<std::uint32_t>(serverTip);
    const auto fork = ForkHeight(tip);
    if (!fork) {
        Fail("headers refused: the chain does not hold the checkpoint's header " + std::to_string(m_rules.GetCheckpoint().height), true);
        return false;
    }
    // What the server's branch above `from` must outweigh: our headers above it.
    std::uint32_t from = *fork;
    WorkOfBits workOf;
    Uint256 ours;
    for (std::size_t i = from - base + 1; i < m_headers.size(); ++i)
        ours = ours + workOf(m_headers[i].bits);
    {
        // Room for the headers up to the tip at once: a first sync keeps tens of thousands, and
        // growing by doubling would copy them and touch fresh memory for each copy. Only as much
        // as kReserveAhead beyond what is held: the tip is the server's word.
        const std::size_t room = std::min<std::size_t>(std::size_t { tip } - base + 1, m_headers.size() + kReserveAhead);
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_headers.reserve(room);
        m_hashes.reserve(room);
    }
    std::vector<BlockHeader> branch;
    std::vector<crypto::Hash256> branchHashes;
    branch.reserve(m_batch);
    branchHashes.reserve(m_batch);
    Uint256 theirs;
    const auto at = [&](std::uint32_t height) {
        return height <= from ? m_headers[height - base] : branch[height - from - 1];
    };
    const auto keepBetter = [&] {
        if (theirs > ours) {
            Adopt(from, branch, branchHashes);
            from += static_cast<std::uint32_t>(branch.size());
            branch.clear();
            branchHashes.clear();
            ours = theirs = Uint256();
        }
    };
    for (std::uint32_t next = from + 1; next <= tip;) {
        const auto batch = Fetch(next, std::min(m_batch, tip - next + 1));
        if (batch.empty())
            break;
        for (const auto& header : batch) {
            const crypto::Hash256& parent = branchHashes.empty() ? m_hashes[from - base] : branchHashes.back();
            const crypto::Hash256 hash = header.Hash();
            if (const char* fault = m_rules.FaultOf(next, header, hash, parent, at)) {
                keepBetter();
                Fail("headers refused: header " + std::to_string(next) + " " + fault, true);
                return false;
            }
            branch.push_back(header);
            branchHashes.push_back(hash);
            theirs = theirs + workOf(header.bits);
            ++next;
        }
        keepBetter();
    }
    return true;
}

void HeaderChain::Fail(const std::string& what, bool dropServer)
{
    // Told once for a run of failures, like any outage; the server is left at each that is its own.
    if (m_failures.Failed()) {
        KLOG(log::ElectrumObserver, log::warning) << what;
    } else {
        KLOG(log::ElectrumObserver, log::debug) << what;
    }
    if (dropServer)
        emit ServerRefused(QString::fromStdString(what));
}

void HeaderChain::QueueSync()
{
    if (m_stopped || m_syncQueued.exchange(true))
        return;
    m_pool.submit(m_tasks.Guard([this] {
        m_syncQueued = false;
        if (m_stopped)
            return;
        // The chain's own work: given up by Stop, not with the work of whoever queued it.
        const common::Abandonment::Scope marked(m_queuedWork);
        if (m_observer->GetConnectionState() == core::api::INetworkService::ConnectionState::Connected) {
            SyncLogged();
        } else {
            const std::lock_guard<std::mutex> syncLock(m_syncMutex);
            LoadOnce();
        }
    }));
}

} // namespace kalvren::spv
