#pragma once

#include <sys/resource.h>

namespace kalvren::test {

// While it lives, this process's writes beyond `bytes` in any one file fail as on a full disk
// (root ignores permission bits, not this): the way tests make a file write fail. SIGXFSZ is
// ignored meanwhile, so the write returns an error instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit();

private:
    rlimit m_previous {};
    void (*m_previousHandler)(int) = nullptr;
};

} // namespace kalvren::test
