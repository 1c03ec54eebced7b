/*
 * Keeps the wallet's root secrets and derives keys by path from them. New, typed and raw input
 * each end in InitFromEntropy, which builds the whole set aside before it goes live, while
 * InitBip39Seed replaces the seed alone. Derived public keys are cached under their path indices
 * only, so each change of seed here also empties that cache; otherwise keys of the former seed
 * would be returned. Derivation throws NotInited until an init has succeeded, and reports other
 * standard exceptions as an empty result after logging them.
 */
#include "keys/KeyGenerator.h"

#include "common/Log.h"
#include "common/ProcessStore.h"
#include "crypto/Hashes.h"
#include "crypto/Hex.h"
#include "crypto/OpenSSLRandomNumberGenerator.h"
#include "keys/BIP39.h"
#include "keys/HDKeychain.h"
#include "utils/Utils.h"

#include <exception>
#include <utility>

namespace kalvren {
namespace {

// The HMAC key of the BIP-32 master: the ASCII text "Bitcoin seed".
const secure_bytes_t& CoinSeed()
{
    static const secure_bytes_t coinSeed = [] {
        secure_bytes_t bytes;
        crypto::HexToBytes(bytes, "426974636f696e2073656564");
        return bytes;
    }();
    return coinSeed;
}

// Only the exception's fixed text is logged: the key layer never puts secrets into it.
void LogFailure(const std::exception& e)
{
    KLOG(log::Swaps, log::fatal) << e.what();
}

} // namespace

KeyGenerator& KeyGenerator::Instance()
{
    return common::ProcessStore<KeyGenerator>::Get("The key generator");
}

// `n` is the entropy length in bytes. Under BIP-39, 16 bytes make 12 words and 32 bytes make 24.
bool KeyGenerator::InitNew(std::uint8_t n)
{
    try {
        secure_bytes_t entropy = OpenSSLRandomNumberGenerator().getRandomBytes(n);
        secure_string_t mnemonic = BIP39::toWordlist(entropy, BIP39::Language::English);
        return InitFromEntropy(std::move(mnemonic), std::move(entropy));
    } catch (const std::exception& e) {
        LogFailure(e);
        return false;
    }
}

// The words are stored as given, not rebuilt from the decoded entropy, so the kept mnemonic has
// the caller's own spelling and spacing.
bool KeyGenerator::InitMnemonic(const secure_string_t& words)
{
    try {
        secure_bytes_t entropy = BIP39::fromWordlist(words, BIP39::Language::English);
        return InitFromEntropy(words, std::move(entropy));
    } catch (const std::exception& e) {
        LogFailure(e);
        return false;
    }
}

bool KeyGenerator::InitRawEntropy(const secure_bytes_t& entropy)
{
    try {
        return InitFromEntropy(BIP39::toWordlist(entropy, BIP39::Language::English), entropy);
    } catch (const std::exception& e) {
        LogFailure(e);
        return false;
    }
}

bool KeyGenerator::InitFromEntropy(secure_string_t mnemonic, secure_bytes_t entropy)
{
    // Everything is built aside and swapped in at the end, so a failure changes nothing; the
    // replaced secrets are wiped when `next` goes.
    SecureData next;
    next.mnemonic.swap(mnemonic);
    next.entropy.swap(entropy);
    try {
        // The seed comes from the entropy itself, not from the words. Changing either input here
        // would give existing wallets different keys.
        next.seed = HDSeed(next.entropy, CoinSeed());
    } catch (const std::exception& e) {
        LogFailure(e);
        return false;
    }
    m_data.Swap(next);
    ForgetPublicKeys();
    m_inited = true;
    return true;
}

// Mnemonic and entropy keep their former values. Passing the generator's own seed skips the copy
// but still clears the cache and marks the generator ready.
bool KeyGenerator::InitBip39Seed(const HDSeed& seed)
{
    if (&seed != &m_data.seed)
        m_data.seed = seed;
    ForgetPublicKeys();
    m_inited = true;
    return true;
}

void KeyGenerator::TakeSnapshot(Snapshot& snapshot) const
{
    snapshot.data.mnemonic = m_data.mnemonic;
    snapshot.data.entropy = m_data.entropy;
    snapshot.data.seed = m_data.seed;
    snapshot.inited = m_inited;
}

// This is an exchange, not a copy: afterwards the snapshot holds the state that was replaced, so a
// second call with it undoes the first.
void KeyGenerator::Restore(Snapshot& snapshot)
{
    m_data.Swap(snapshot.data);
    std::swap(m_inited, snapshot.inited);
    ForgetPublicKeys();
}

bool KeyGenerator::IsMnemonicValid(const secure_string_t& words) const
{
    try {
        secure_bytes_t entropy = BIP39::fromWordlist(words, BIP39::Language::English);
        // The decoded entropy is as secret as the words, and only the success of decoding is
        // wanted.
        utils::Wipe(entropy);
        return true;
    } catch (const std::exception& e) {
        LogFailure(e);
        return false;
    }
}

secure_bytes_t KeyGenerator::GetRawPrivateKey(const std::string& path) const
{
    // This check stays outside the try block so that NotInited reaches the caller instead of
    // turning into an empty key.
    if (!m_inited)
        throw NotInited();
    try {
        // The public keys a normal step needs are those of nodes above the key: kept ones.
        const std::vector<std::uint32_t> indices = HDKeychain::parsePath(path);
        return HDKeychain::descendantPrivkey(m_data.seed.getMasterKey(), m_data.seed.getMasterChainCode(), indices,
            [&](std::size_t depth) {
                // `depth` counts leading indices. For a path of three steps, depth 2 asks for the
                // node two steps down, and depth 0 gives an empty list, which is the master
                // itself.
                return PublicKeyAt(std::vector<std::uint32_t>(indices.begin(), indices.begin() + depth));
            });
    } catch (const std::exception& e) {
        LogFailure(e);
        return {};
    }
}

void KeyGenerator::ForgetPublicKeys()
{
    const std::lock_guard<std::mutex> lock(m_publicKeysMutex);
    m_publicKeys.clear();
}

secure_bytes_t KeyGenerator::PublicKeyAt(const std::vector<std::uint32_t>& indices) const
{
    {
        // The lock covers the map only and is released before the slow derivation. Two threads may
        // therefore derive the same node at once; the second emplace then changes nothing, and
        // both return equal keys.
        const std::lock_guard<std::mutex> lock(m_publicKeysMutex);
        const auto known = m_publicKeys.find(indices);
        if (known != m_publicKeys.end())
            return known->second;
    }
    HDKeychain node(m_data.seed.getMasterKey(), m_data.seed.getMasterChainCode());
    for (const std::uint32_t i : indices)
        node = node.getChild(i);
    const std::lock_guard<std::mutex> lock(m_publicKeysMutex);
    m_publicKeys.emplace(indices, node.pubkey());
    return node.pubkey();
}

secure_bytes_t KeyGenerator::GetRawPublicKey(const std::string& path) const
{
    if (!m_inited)
        throw NotInited();
    try {
        return PublicKeyAt(HDKeychain::parsePath(path));
    } catch (const std::exception& e) {
        LogFailure(e);
        return {};
    }
}

secure_bytes_t KeyGenerator::GetPublicKeyHash(const std::string& path) const
{
    const secure_bytes_t publicKey = GetRawPublicKey(path);
    // An empty key signals a failed derivation and is passed on, since hashing it would yield a
    // plausible 20-byte result.
    if (publicKey.empty())
        return {};
    const crypto::Hash160 hash = crypto::Hash160Of(publicKey);
    return secure_bytes_t(hash.begin(), hash.end());
}

} // namespace kalvren
