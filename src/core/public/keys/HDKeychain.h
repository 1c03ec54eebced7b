#pragma once

#include "keys/SecureTypes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvren {

class InvalidHDKeychainException : public std::runtime_error {
public:
    InvalidHDKeychainException()
        : std::runtime_error("Keychain is invalid.")
    {
    }
};

class InvalidHDKeychainPathException : public std::runtime_error {
public:
    InvalidHDKeychainPathException()
        : std::runtime_error("Keychain path is invalid.")
    {
    }
};

// A BIP-32 extended key on secp256k1, private or public, with normal and hardened child
// derivation. Chain code, key and public key are wiped when the keychain is destroyed.
class HDKeychain {
public:
    // BIP-32 main-network versions, used on every network.
    static constexpr std::uint32_t priv_version_ = 0x0488ADE4;
    static constexpr std::uint32_t pub_version_ = 0x0488B21E;

    // An empty, invalid keychain.
    HDKeychain() = default;
    // `key`: a 32-byte private scalar (1..n-1) or a 33-byte compressed public key;
    // `chain_code`: 32 bytes. Depth is kept in 8 bits.
    HDKeychain(const secure_bytes_t& key, const secure_bytes_t& chain_code, std::uint32_t child_num = 0,
        std::uint32_t parent_fp = 0, std::uint32_t depth = 0);
    // The 78-byte serialisation of `extkey`, checked as BIP-32 requires.
    explicit HDKeychain(const secure_bytes_t& extkey);
    HDKeychain(const HDKeychain& other);
    HDKeychain& operator=(const HDKeychain& other);
    ~HDKeychain();

    // Both valid with equal fields (the public key follows from the key).
    bool operator==(const HDKeychain& other) const;
    bool operator!=(const HDKeychain& other) const { return !(*this == other); }

    bool isValid() const { return valid_; }
    bool isPrivate() const;
    std::uint32_t version() const { return version_; }
    std::uint8_t depth() const { return depth_; }
    std::uint32_t parent_fp() const { return parent_fp_; }
    std::uint32_t child_num() const { return child_num_; }
    const secure_bytes_t& chain_code() const { return chain_code_; }
    const secure_bytes_t& key() const { return key_; }
    // The 33-byte compressed public key.
    const secure_bytes_t& pubkey() const { return pubkey_; }

    HDKeychain getPublic() const;
    // Bit 31 of `i` set asks for a hardened child, which needs a private keychain. A keychain
    // at depth 255 has no children.
    HDKeychain getChild(std::uint32_t i) const;
    // Decimal indices separated by "/", each optionally followed by "'" for hardened, e.g.
    // "84'/0'/0'/0/0". A "/" always ends an index, so a leading "/" first derives child 0:
    // "/84'/0'" is m/0/84'/0'. No "m", no "h", no blanks.
    HDKeychain getChild(const std::string& path) const;
    // The indices of such a path; InvalidHDKeychainPathException on any flaw.
    static std::vector<std::uint32_t> parsePath(const std::string& path);

    // The 32-byte private scalar at `indices` below the private master `key` and `chain_code`,
    // as getChild gives it, without the public keys and fingerprints of the keychains on the
    // way: a normal step asks `parent_pubkey` for its parent's compressed public key, given
    // the number of leading indices that lead to the parent. What is secret on the way is
    // wiped; the caller wipes the result.
    static secure_bytes_t descendantPrivkey(const secure_bytes_t& key, const secure_bytes_t& chain_code,
        const std::vector<std::uint32_t>& indices, const std::function<secure_bytes_t(std::size_t)>& parent_pubkey);

    // The 32-byte private scalar, or empty for a public keychain.
    secure_bytes_t privkey() const;
    // 65 bytes: 0x04, X and Y.
    secure_bytes_t uncompressed_pubkey() const;
    // RIPEMD-160 of SHA-256 of the public key.
    secure_bytes_t hash() const;
    // RIPEMD-160 of SHA-256 of the public key followed by the chain code.
    secure_bytes_t full_hash() const;
    // The first 4 bytes of hash(), big-endian.
    std::uint32_t fp() const;
    // version(4) depth(1) parent_fp(4) child_num(4) chain_code(32) key(33), numbers big-endian.
    secure_bytes_t extkey() const;

private:
    void init(const secure_bytes_t& key);
    void initFromExtkey(const secure_bytes_t& extkey);
    void updatePubkey();
    void requireValid() const;
    void wipe();

    std::uint32_t version_ = 0;
    std::uint8_t depth_ = 0;
    std::uint32_t parent_fp_ = 0;
    std::uint32_t child_num_ = 0;
    secure_bytes_t chain_code_;
    secure_bytes_t key_;
    secure_bytes_t pubkey_;
    bool valid_ = false;
};

} // namespace kalvren
