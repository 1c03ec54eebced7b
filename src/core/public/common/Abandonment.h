#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace kalvren::common {

// Lets its owner give up at once the network waits of the work it marks: the requests a marked
// thread makes, and those of the pool tasks it submits (thread_pool carries the mark into each
// task). Once abandoned, every wait under way ends and every later request fails before it is
// sent; an abandoned mark stays so, and new work takes a new mark. Any thread.
class Abandonment {
public:
    Abandonment() = default;
    Abandonment(const Abandonment&) = delete;
    Abandonment& operator=(const Abandonment&) = delete;

    // Ends each wait watched now (its give-up runs on the calling thread) and refuses the later ones.
    void Abandon();
    bool IsAbandoned() const;

    // The mark of the calling thread; null when it has none.
    static std::shared_ptr<Abandonment> OfThisThread();

    // Marks the calling thread with `mark` (null: no mark) for its life, and puts back the mark
    // it had then.
    class Scope {
    public:
        explicit Scope(std::shared_ptr<Abandonment> mark);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<Abandonment> m_previous;
    };

    // One wait of the calling thread's marked work for its life: `giveUp` ends the wait when the
    // mark is abandoned meanwhile. Refused when the mark was abandoned already; a thread without
    // mark is never refused.
    class Watch {
    public:
        explicit Watch(std::function<void()> giveUp);
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

        // The mark was abandoned before the wait began: it must not begin.
        bool Refused() const { return m_refused; }

    private:
        std::shared_ptr<Abandonment> m_mark;
        std::uint64_t m_id = 0;
        bool m_refused = false;
    };

private:
    mutable std::mutex m_mutex;
    bool m_abandoned = false;
    std::uint64_t m_nextId = 0;
    std::map<std::uint64_t, std::function<void()>> m_waits;
};

} // namespace kalvren::common
