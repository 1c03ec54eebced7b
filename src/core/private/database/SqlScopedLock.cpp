#include "database/SqlScopedLock.h"

#include <cassert>
#include <condition_variable>
#include <mutex>

namespace kalvren::core::database {
namespace {

// A lock of many readers or one writer in which a waiting writer goes first: readers that
// follow one another closely would otherwise keep a swap's write waiting for as long as they
// come.
class WriterFirstLock {
public:
    void Lock()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++writersWaiting_;
        changed_.wait(lock, [this] { return !writing_ && readers_ == 0; });
        --writersWaiting_;
        writing_ = true;
    }
    void Unlock()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            writing_ = false;
        }
        changed_.notify_all();
    }
    void LockShared()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !writing_ && writersWaiting_ == 0; });
        ++readers_;
    }
    void UnlockShared()
    {
        bool last = false;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            last = --readers_ == 0;
        }
        if (last)
            changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int readers_ = 0;
    int writersWaiting_ = 0;
    bool writing_ = false;
};

// Lives as long as the process, not as the process's stores: a pool thread's connection may be
// destroyed as its thread ends, after the stores' teardown began, and takes this lock first.
WriterFirstLock g_databaseLock;

// How often the calling thread holds each access, so that nested guards lock once.
thread_local int t_exclusiveDepth = 0;
thread_local int t_sharedDepth = 0;

} // namespace

SqlScopedLock::SqlScopedLock(Access access)
    : access_(access)
{
    if (access_ == Access::Exclusive) {
        // Asking for exclusive access while reading would wait for this thread's own read.
        assert(t_exclusiveDepth > 0 || t_sharedDepth == 0);
        if (t_exclusiveDepth++ == 0)
            g_databaseLock.Lock();
        return;
    }
    if (t_exclusiveDepth == 0 && t_sharedDepth == 0)
        g_databaseLock.LockShared();
    ++t_sharedDepth;
}

SqlScopedLock::~SqlScopedLock()
{
    if (access_ == Access::Exclusive) {
        if (--t_exclusiveDepth == 0)
            g_databaseLock.Unlock();
        return;
    }
    if (--t_sharedDepth == 0 && t_exclusiveDepth == 0)
        g_databaseLock.UnlockShared();
}

} // namespace kalvren::core::database
