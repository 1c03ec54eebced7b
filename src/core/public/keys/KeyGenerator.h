#pragma once

#include "keys/HDSeed.h"
#include "keys/SecureData.h"
#include "keys/SecureTypes.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvren {

class NotInited : public std::runtime_error {
public:
    NotInited()
        : std::runtime_error("Key generator is not inited.")
    {
    }
};

// The process-wide holder of the wallet's secrets and the source of every account's keys.
//
// The HD root is HMAC-SHA512 keyed "Bitcoin seed" over the raw entropy (not a BIP-39 seed),
// and the account paths begin with "/", which derives child 0 of the root first:
// "/84'/0'/0'/0/0" is m/0/84'/0'/0'/0/0. Stored wallets depend on both.
//
// Instance() is the live kalvren::ProcessStores's generator: it starts uninited with each owner
// and its secrets are wiped when the owner goes.
//
// Filled once on the GUI thread before any worker asks for keys; the const getters may then be
// called from any thread. A private key is derived anew at each request and never kept; a
// public key is derived once per node and kept until the keys change, and the private
// derivation takes the public keys of the nodes above it from there.
class KeyGenerator {
public:
    static KeyGenerator& Instance();

    KeyGenerator(const KeyGenerator&) = delete;
    KeyGenerator& operator=(const KeyGenerator&) = delete;

    bool IsInited() const { return m_inited; }
    const SecureData& GetPrivateData() const { return m_data; }

    // Each initialiser is all-or-nothing: on failure it logs the reason (never a secret),
    // returns false and leaves every held secret and the inited flag as they were.
    // `n` bytes of fresh entropy; 16, 20, 24, 28 or 32.
    bool InitNew(std::uint8_t n);
    // Entropy from English words (12, 15, 18, 21 or 24; any letter case, repeated blanks);
    // the mnemonic is kept exactly as given.
    bool InitMnemonic(const secure_string_t& words);
    bool InitRawEntropy(const secure_bytes_t& entropy);
    // Takes master key and chain code from `seed`; mnemonic and entropy stay as they are.
    bool InitBip39Seed(const HDSeed& seed);

    bool IsMnemonicValid(const secure_string_t& words) const;

    // The held wallet, for a caller that must undo an initialiser when what follows it fails
    // (a key file that could not be written). Its secrets are wiped when it goes.
    struct Snapshot {
        SecureData data;
        bool inited = false;
    };
    void TakeSnapshot(Snapshot& snapshot) const;
    // Puts the snapshot's wallet back; the snapshot then holds the replaced one.
    void Restore(Snapshot& snapshot);

    // The getters throw NotInited before the first successful initialisation. A failed
    // derivation is logged and gives an empty result.
    // 32-byte private scalar, big-endian.
    secure_bytes_t GetRawPrivateKey(const std::string& path) const;
    // 33-byte compressed public key.
    secure_bytes_t GetRawPublicKey(const std::string& path) const;
    // RIPEMD-160 of SHA-256 of the compressed public key.
    secure_bytes_t GetPublicKeyHash(const std::string& path) const;

protected:
    KeyGenerator() = default;

private:
    friend class ProcessStores;

    bool InitFromEntropy(secure_string_t mnemonic, secure_bytes_t entropy);
    // The public key of the node at `indices` below the master, derived once.
    secure_bytes_t PublicKeyAt(const std::vector<std::uint32_t>& indices) const;
    void ForgetPublicKeys();

    SecureData m_data;
    bool m_inited = false;
    mutable std::mutex m_publicKeysMutex;
    mutable std::map<std::vector<std::uint32_t>, secure_bytes_t> m_publicKeys;
};

} // namespace kalvren
