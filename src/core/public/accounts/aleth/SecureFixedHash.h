#pragma once

#include "accounts/aleth/FixedHash.h"

namespace dev {

// A secret of N bytes that wipes its storage when destroyed.
template <unsigned N>
class SecureFixedHash {
public:
    static constexpr std::size_t size = N;

    SecureFixedHash() = default;
    explicit SecureFixedHash(bytesConstRef data)
        : m_hash(data)
    {
    }
    explicit SecureFixedHash(bytes const& data)
        : m_hash(data)
    {
    }
    explicit SecureFixedHash(FixedHash<N> const& hash)
        : m_hash(hash)
    {
    }
    SecureFixedHash(SecureFixedHash const&) = default;
    SecureFixedHash& operator=(SecureFixedHash const&) = default;
    ~SecureFixedHash() { bytesConstRef(m_hash.ref()).cleanse(); }

    // Set when any byte is non-zero.
    explicit operator bool() const { return static_cast<bool>(m_hash); }

    bool operator==(SecureFixedHash const& other) const { return m_hash == other.m_hash; }
    bool operator!=(SecureFixedHash const& other) const { return m_hash != other.m_hash; }

    byte const* data() const { return m_hash.data(); }
    bytesConstRef ref() const { return m_hash.ref(); }
    // The plain bytes, for code that must hand them on (signing, key derivation); copies are not wiped.
    FixedHash<N> const& makeInsecure() const { return m_hash; }

private:
    FixedHash<N> m_hash;
};

} // namespace dev
