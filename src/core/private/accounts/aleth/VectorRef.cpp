#include "accounts/aleth/VectorRef.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace {

// Shared by every wipe so that consecutive wipes write different patterns.
std::atomic<unsigned char> s_cleanseCounter { 0 };

} // namespace

namespace dev {

template <>
void vector_ref<unsigned char const>::cleanse()
{
    if (!m_data || m_count == 0)
        return;
    auto* const first = const_cast<unsigned char*>(m_data);

    std::size_t counter = s_cleanseCounter.load();
    for (std::size_t i = 0; i < m_count; ++i) {
        first[i] = static_cast<unsigned char>(counter);
        counter += 17 + (reinterpret_cast<std::uintptr_t>(first + i + 1) & 0x0f);
    }
    if (auto const* found = static_cast<unsigned char const*>(std::memchr(first, static_cast<unsigned char>(counter), m_count)))
        counter += 63 + reinterpret_cast<std::uintptr_t>(found);
    s_cleanseCounter.store(static_cast<unsigned char>(counter));

    // The final zeros go through OpenSSL so the compiler cannot drop them as dead stores.
    OPENSSL_cleanse(first, m_count);
}

} // namespace dev
