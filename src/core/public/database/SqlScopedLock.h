#pragma once

namespace kalvren::core::database {

// Holds the one process-wide database lock for its lifetime. Exclusive access is what every
// write, every change of the connections (open, close, removal) and every move of the file
// takes; it is recursive. Shared access is for reads on a connection already open: reads of
// several threads run side by side, each on its own connection, and none of them while a
// thread holds exclusive access, so a read never meets a write in progress or a connection
// being closed. A thread holding exclusive access may take shared access too (it is then a
// no-op); a thread holding shared access must not ask for exclusive access, which would wait
// for itself.
class SqlScopedLock {
public:
    enum class Access { Exclusive, Shared };

    explicit SqlScopedLock(Access access = Access::Exclusive);
    ~SqlScopedLock();
    SqlScopedLock(const SqlScopedLock&) = delete;
    SqlScopedLock& operator=(const SqlScopedLock&) = delete;

private:
    Access access_;
};

} // namespace kalvren::core::database
