/*
 * Lowers the process's soft file size limit for an object's lifetime.
 */
#include "support/FileSizeLimit.h"

#include <csignal>

namespace kalvren::test {

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    ::getrlimit(RLIMIT_FSIZE, &m_previous);
    m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // The hard limit stays, so the destructor can raise the soft one again without privileges.
    const rlimit limit { bytes, m_previous.rlim_max };
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &m_previous);
    std::signal(SIGXFSZ, m_previousHandler);
}

} // namespace kalvren::test
