#include "swapprocessor/SwapProcessor.h"

#include "common/Clock.h"
#include "common/Log.h"
#include "database/KalvrenDatabase.h"

#include <exception>

namespace kalvren::swapprocessor {

void SwapProcessor::LoadFromDatabase()
{
    // Queued before the load, the read runs first; the lists that ask meanwhile share it, and
    // it has ended before any swap is taken in.
    const std::shared_future<StoredSwapsRead> read
        = m_reads.Read([ownIdentity = m_ownIdentity] { return ReadDatabase(ownIdentity); });
    m_loading = m_background.submit([this, read] {
        const StoredSwapsRead& found = read.get();
        TakeInStored(found.swaps, found.whole);
        // Peer messages wait for the stored swaps, so that none is created twice; after a
        // failed load they are still taken, and the handlers look in the database themselves.
        m_loaded = true;
    });
}

std::shared_future<StoredSwapsRead> SwapProcessor::ReadStoredSwaps() const
{
    return m_reads.Read([ownIdentity = m_ownIdentity] {
        StoredSwapsRead found = ReadDatabase(ownIdentity);
        if (!found.whole) {
            KLOG(kalvren::log::Database, kalvren::log::error) << "Reading the swaps for the swap list failed";
        }
        return found;
    });
}

StoredSwapsRead SwapProcessor::ReadDatabase(const std::string& ownIdentity)
{
    // Rows that cannot be read are logged and skipped by the database; the rest loads.
    std::optional<std::vector<peertopeer::Swap>> stored;
    StoredSwapsRead found;
    try {
        found.whole = core::database::KalvrenDatabase().GetAllSwaps(stored, ownIdentity);
    } catch (const std::exception& exception) {
        KLOG(kalvren::log::Database, kalvren::log::error) << "Loading the stored swaps failed: " << exception.what();
    } catch (...) {
        KLOG(kalvren::log::Database, kalvren::log::error) << "Loading the stored swaps failed";
    }
    if (stored)
        found.swaps = std::make_shared<const std::vector<peertopeer::Swap>>(std::move(*stored));
    return found;
}

bool SwapProcessor::LoadSwaps()
{
    const StoredSwapsRead found = ReadDatabase(m_ownIdentity);
    TakeInStored(found.swaps, found.whole);
    return found.whole;
}

void SwapProcessor::TakeInStored(const StoredSwaps& swaps, bool read)
{
    if (swaps) {
        std::lock_guard<std::mutex> listLock(m_swapsMutex);
        for (const peertopeer::Swap& swap : *swaps) {
            if (swap.IsFinishedState() && swap.send_queue.IsEmpty())
                continue;
            if (FindSwap(swap.id, m_swaps) != nullptr)
                continue;
            NoteProgress(swap);
            // Back after a stop, this party asks for what it lacks: what its peer has not
            // confirmed goes at the first pass, whenever it went last; with nothing waiting, the
            // first pass sends again the report its peer acted on last (AskAgainOnReturn).
            peertopeer::Swap taken = swap;
            if (!taken.send_queue.IsEmpty())
                taken.send_queue.HeadMutable().set_timestamp(common::Clock::NowSecs() - m_timing.resend_secs);
            else
                m_askAgain.insert(taken.id);
            const std::string id = taken.id;
            m_swaps.emplace_back(id, std::make_pair(std::make_shared<std::mutex>(), std::move(taken)));
        }
    }
    m_loadFailed = !read;
    if (!read) {
        KLOG(kalvren::log::Database, kalvren::log::error) << "Failed to load all swaps from swaps database table!";
    }
}

void SwapProcessor::RetryLoad()
{
    if (!m_loaded || !m_loadFailed)
        return;
    if (LoadSwaps()) {
        m_loadFailingSince.reset();
        m_loadFailureTold = false;
        return;
    }
    // A database busy for a moment, as at a start beside other readers and writers, is not worth
    // the owner's attention: a run of failures is told once it has lasted. Told from the worker,
    // which runs only once the owner listens.
    const auto now = std::chrono::steady_clock::now();
    if (!m_loadFailingSince)
        m_loadFailingSince = now;
    if (!m_loadFailureTold && now - *m_loadFailingSince >= kLoadFailureGrace) {
        m_loadFailureTold = true;
        emit SwapsLoadFailed(tr("The stored swaps could not be read. Unfinished swaps are not processed until they "
                                "are; reading them is tried again."));
    }
}

void SwapProcessor::NoteProgress(const peertopeer::Swap& swap)
{
    std::lock_guard<std::mutex> lock(m_inProgressMutex);
    if (swap.IsFinishedState())
        m_inProgress.erase(swap.id);
    else
        m_inProgress.insert(swap.id);
}

bool SwapProcessor::UpdateDatabase(const peertopeer::Swap& swap)
{
    NoteProgress(swap);
    if (core::database::KalvrenDatabase().AddUpdateSwap(swap)) {
        m_unsaved.erase(swap.id);
        return true;
    }
    KLOG(kalvren::log::Database, kalvren::log::error) << "Failed to save or update swaps database table!";
    m_unsaved.insert(swap.id);
    return false;
}

void SwapProcessor::MarkChanged(const peertopeer::Swap& swap)
{
    m_unsaved.insert(swap.id);
}

bool SwapProcessor::IsUnsaved(const std::string& orderId) const
{
    return m_unsaved.count(orderId) != 0;
}

std::optional<peertopeer::Swap> SwapProcessor::FindStoredSwap(const std::string& orderId) const
{
    std::optional<peertopeer::Swap> stored;
    core::database::KalvrenDatabase().GetSwap(orderId, stored, m_ownIdentity);
    return stored;
}

} // namespace kalvren::swapprocessor
