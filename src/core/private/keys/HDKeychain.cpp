#include "keys/HDKeychain.h"

#include "crypto/Hashes.h"
#include "keys/Secp256k1Key.h"
#include "keys/Secp256k1Point.h"
#include "keys/Secp256k1Scalar.h"
#include "utils/Utils.h"

#include <functional>
#include <vector>

namespace kalvren {
namespace {

constexpr std::uint32_t HARDENED = 0x80000000u;
constexpr std::size_t EXTKEY_SIZE = 78;
constexpr std::uint8_t MAX_DEPTH = 255;

bool IsPathDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

std::vector<std::uint32_t> HDKeychain::parsePath(const std::string& path)
{
    if (path.empty())
        throw InvalidHDKeychainPathException();
    std::vector<std::uint32_t> indices;
    std::uint64_t pending = 0;
    const std::size_t size = path.size();
    for (std::size_t i = 0; i < size; ++i) {
        const char c = path[i];
        const bool last = i + 1 == size;
        if (IsPathDigit(c)) {
            pending = pending * 10 + static_cast<std::uint64_t>(c - '0');
            if (pending >= HARDENED)
                throw InvalidHDKeychainPathException();
            if (last)
                indices.push_back(static_cast<std::uint32_t>(pending));
        } else if (c == '/') {
            if (last || !IsPathDigit(path[i + 1]))
                throw InvalidHDKeychainPathException();
            indices.push_back(static_cast<std::uint32_t>(pending));
            pending = 0;
        } else if (c == '\'') {
            if (!last && (i + 2 >= size || path[i + 1] != '/' || !IsPathDigit(path[i + 2])))
                throw InvalidHDKeychainPathException();
            indices.push_back(static_cast<std::uint32_t>(pending) | HARDENED);
            pending = 0;
            ++i; // the "/" after "'" ends nothing more
        } else {
            throw InvalidHDKeychainPathException();
        }
    }
    return indices;
}

namespace {

void AppendBigEndian(secure_bytes_t& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t ReadBigEndian(const secure_bytes_t& bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | bytes[offset + i];
    return value;
}

// Wipes the bytes it is given when it goes, however the step ends.
struct Wiper {
    secure_bytes_t& bytes;
    ~Wiper() { utils::Wipe(bytes); }
};

// The HMAC-SHA512 of one child step, split into IL (below the group order, or the step fails)
// and the child's chain code. `parentKey` is 0x00 and the scalar for a hardened step, the
// parent's public key for a normal one.
void ChildDigest(const secure_bytes_t& chainCode, const secure_bytes_t& parentKey, std::uint32_t i,
    secure_bytes_t& il, secure_bytes_t& childChainCode)
{
    secure_bytes_t data;
    data.reserve(37); // no reallocation may leave a copy of the key behind
    data.insert(data.end(), parentKey.begin(), parentKey.end());
    AppendBigEndian(data, i);
    crypto::Hash512 digest = crypto::HmacSha512(chainCode, data);
    utils::Wipe(data);
    il.assign(digest.begin(), digest.begin() + 32);
    childChainCode.assign(digest.begin() + 32, digest.end());
    utils::ZeroMemorySecure(digest.data(), digest.size());
    if (!KalvrenCrypto::secp256k1_is_below_order(il))
        throw InvalidHDKeychainException();
}

// 0x00 and the child's scalar: the parent's (after the 0x00 of `key`) plus IL.
secure_bytes_t PrivateChildKey(const secure_bytes_t& key, const secure_bytes_t& il)
{
    secure_bytes_t k(key.begin() + 1, key.end());
    secure_bytes_t sum = KalvrenCrypto::secp256k1_privkey_tweak_add(k, il);
    utils::Wipe(k);
    if (sum.empty())
        throw InvalidHDKeychainException();
    secure_bytes_t child;
    child.reserve(33);
    child.push_back(0x00);
    child.insert(child.end(), sum.begin(), sum.end());
    utils::Wipe(sum);
    return child;
}

bool IsPublicKeyPoint(const secure_bytes_t& key)
{
    if (key.size() != 33)
        return false;
    try {
        KalvrenCrypto::secp256k1_point point(key);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

} // namespace

HDKeychain::HDKeychain(const secure_bytes_t& key, const secure_bytes_t& chain_code, std::uint32_t child_num,
    std::uint32_t parent_fp, std::uint32_t depth)
    : depth_(static_cast<std::uint8_t>(depth))
    , parent_fp_(parent_fp)
    , child_num_(child_num)
    , chain_code_(chain_code)
{
    // A throwing constructor runs no destructor: wipe what was copied in before leaving.
    try {
        init(key);
    } catch (...) {
        wipe();
        throw;
    }
}

void HDKeychain::init(const secure_bytes_t& key)
{
    if (chain_code_.size() != 32)
        throw std::runtime_error("Invalid chain code.");
    if (key.size() == 33) {
        if (!IsPublicKeyPoint(key))
            throw std::runtime_error("Invalid key.");
        key_ = key;
    } else if (key.size() == 32) {
        if (!KalvrenCrypto::secp256k1_privkey_is_valid(key))
            throw std::runtime_error("Invalid key.");
        key_.reserve(33);
        key_.push_back(0x00);
        key_.insert(key_.end(), key.begin(), key.end());
    } else {
        throw std::runtime_error("Invalid key.");
    }
    version_ = isPrivate() ? priv_version_ : pub_version_;
    updatePubkey();
    valid_ = true;
}

HDKeychain::HDKeychain(const secure_bytes_t& extkey)
{
    if (extkey.size() != EXTKEY_SIZE)
        throw std::runtime_error("Invalid extended key length.");
    try {
        initFromExtkey(extkey);
    } catch (...) {
        wipe();
        throw;
    }
}

void HDKeychain::initFromExtkey(const secure_bytes_t& extkey)
{
    version_ = ReadBigEndian(extkey, 0);
    depth_ = extkey[4];
    parent_fp_ = ReadBigEndian(extkey, 5);
    child_num_ = ReadBigEndian(extkey, 9);
    chain_code_.assign(extkey.begin() + 13, extkey.begin() + 45);
    key_.assign(extkey.begin() + 45, extkey.end());

    // A key taken from outside must be what its version says: 0x00 and a scalar in 1..n-1,
    // or a curve point; a master (depth 0) has no parent and no index.
    if (version_ != priv_version_ && version_ != pub_version_)
        throw std::runtime_error("Invalid extended key.");
    if (depth_ == 0 && (parent_fp_ != 0 || child_num_ != 0))
        throw std::runtime_error("Invalid extended key.");
    if (version_ == priv_version_) {
        secure_bytes_t scalar(key_.begin() + 1, key_.end());
        const bool valid = key_[0] == 0x00 && KalvrenCrypto::secp256k1_privkey_is_valid(scalar);
        utils::Wipe(scalar);
        if (!valid)
            throw std::runtime_error("Invalid key.");
    } else if (!IsPublicKeyPoint(key_)) {
        throw std::runtime_error("Invalid key.");
    }
    updatePubkey();
    valid_ = true;
}

HDKeychain::HDKeychain(const HDKeychain& other)
{
    *this = other;
}

HDKeychain& HDKeychain::operator=(const HDKeychain& other)
{
    if (this == &other)
        return *this;
    valid_ = other.valid_;
    if (valid_) {
        wipe(); // assignment may move to new buffers: leave nothing of the old key behind
        version_ = other.version_;
        depth_ = other.depth_;
        parent_fp_ = other.parent_fp_;
        child_num_ = other.child_num_;
        chain_code_ = other.chain_code_;
        key_ = other.key_;
        pubkey_ = other.pubkey_;
    }
    return *this;
}

HDKeychain::~HDKeychain()
{
    wipe();
}

void HDKeychain::wipe()
{
    utils::Wipe(chain_code_);
    utils::Wipe(key_);
    utils::Wipe(pubkey_);
}

bool HDKeychain::operator==(const HDKeychain& other) const
{
    return valid_ && other.valid_ && version_ == other.version_ && depth_ == other.depth_
        && parent_fp_ == other.parent_fp_ && child_num_ == other.child_num_ && chain_code_ == other.chain_code_
        && key_ == other.key_;
}

bool HDKeychain::isPrivate() const
{
    return key_.size() == 33 && key_[0] == 0x00;
}

void HDKeychain::requireValid() const
{
    if (!valid_)
        throw InvalidHDKeychainException();
}

void HDKeychain::updatePubkey()
{
    if (!isPrivate()) {
        pubkey_ = key_;
        return;
    }
    secure_bytes_t scalar(key_.begin() + 1, key_.end());
    KalvrenCrypto::secp256k1_key key;
    try {
        key.setPrivKey(scalar);
    } catch (...) {
        utils::Wipe(scalar);
        throw;
    }
    utils::Wipe(scalar);
    pubkey_ = key.getPubKey(true);
}

HDKeychain HDKeychain::getPublic() const
{
    requireValid();
    HDKeychain pub;
    pub.version_ = pub_version_;
    pub.depth_ = depth_;
    pub.parent_fp_ = parent_fp_;
    pub.child_num_ = child_num_;
    pub.chain_code_ = chain_code_;
    pub.key_ = pubkey_;
    pub.pubkey_ = pubkey_;
    pub.valid_ = true;
    return pub;
}

HDKeychain HDKeychain::getChild(std::uint32_t i) const
{
    requireValid();
    const bool hardened = (i & HARDENED) != 0;
    const bool priv = isPrivate();
    if (hardened && !priv)
        throw std::runtime_error("Cannot do private key derivation on public key.");
    // BIP-32 depth is one byte: a child of depth 255 cannot be written down.
    if (depth_ == MAX_DEPTH)
        throw InvalidHDKeychainException();

    secure_bytes_t il;
    const Wiper ilWiper { il };
    HDKeychain child;
    ChildDigest(chain_code_, hardened ? key_ : pubkey_, i, il, child.chain_code_);

    if (priv) {
        child.key_ = PrivateChildKey(key_, il);
        child.updatePubkey();
    } else {
        KalvrenCrypto::secp256k1_point point(pubkey_);
        point.generator_mul(il);
        if (point.is_at_infinity())
            throw InvalidHDKeychainException();
        child.key_ = point.bytes();
        child.pubkey_ = child.key_;
    }

    child.version_ = version_;
    child.depth_ = static_cast<std::uint8_t>(depth_ + 1);
    child.parent_fp_ = fp();
    child.child_num_ = i;
    child.valid_ = true;
    return child;
}

HDKeychain HDKeychain::getChild(const std::string& path) const
{
    const std::vector<std::uint32_t> indices = parsePath(path);
    HDKeychain result(*this);
    for (const std::uint32_t i : indices)
        result = result.getChild(i);
    return result;
}

secure_bytes_t HDKeychain::descendantPrivkey(const secure_bytes_t& key, const secure_bytes_t& chain_code,
    const std::vector<std::uint32_t>& indices, const std::function<secure_bytes_t(std::size_t)>& parent_pubkey)
{
    if (chain_code.size() != 32)
        throw std::runtime_error("Invalid chain code.");
    if (key.size() != 32 || !KalvrenCrypto::secp256k1_privkey_is_valid(key))
        throw std::runtime_error("Invalid key.");
    if (indices.size() > MAX_DEPTH)
        throw InvalidHDKeychainException();
    secure_bytes_t current;
    const Wiper currentWiper { current };
    current.reserve(33);
    current.push_back(0x00);
    current.insert(current.end(), key.begin(), key.end());
    secure_bytes_t chain = chain_code;
    const Wiper chainWiper { chain };
    secure_bytes_t il;
    const Wiper ilWiper { il };
    for (std::size_t depth = 0; depth < indices.size(); ++depth) {
        const std::uint32_t i = indices[depth];
        secure_bytes_t childChain;
        const Wiper childChainWiper { childChain };
        if ((i & HARDENED) != 0)
            ChildDigest(chain, current, i, il, childChain);
        else
            ChildDigest(chain, parent_pubkey(depth), i, il, childChain);
        secure_bytes_t child = PrivateChildKey(current, il);
        utils::Wipe(current);
        current.swap(child);
        utils::Wipe(chain);
        chain.swap(childChain);
    }
    return secure_bytes_t(current.begin() + 1, current.end());
}

secure_bytes_t HDKeychain::privkey() const
{
    if (!isPrivate())
        return {};
    return secure_bytes_t(key_.begin() + 1, key_.end());
}

secure_bytes_t HDKeychain::uncompressed_pubkey() const
{
    requireValid();
    KalvrenCrypto::secp256k1_key key;
    key.setPubKey(pubkey_);
    return key.getPubKey(false);
}

secure_bytes_t HDKeychain::hash() const
{
    requireValid();
    const crypto::Hash160 h = crypto::Hash160Of(pubkey_);
    return secure_bytes_t(h.begin(), h.end());
}

secure_bytes_t HDKeychain::full_hash() const
{
    requireValid();
    secure_bytes_t data;
    data.reserve(pubkey_.size() + chain_code_.size());
    data.insert(data.end(), pubkey_.begin(), pubkey_.end());
    data.insert(data.end(), chain_code_.begin(), chain_code_.end());
    const crypto::Hash160 h = crypto::Hash160Of(data);
    utils::Wipe(data);
    return secure_bytes_t(h.begin(), h.end());
}

std::uint32_t HDKeychain::fp() const
{
    return ReadBigEndian(hash(), 0);
}

secure_bytes_t HDKeychain::extkey() const
{
    requireValid();
    secure_bytes_t out;
    out.reserve(EXTKEY_SIZE);
    AppendBigEndian(out, version_);
    out.push_back(depth_);
    AppendBigEndian(out, parent_fp_);
    AppendBigEndian(out, child_num_);
    out.insert(out.end(), chain_code_.begin(), chain_code_.end());
    out.insert(out.end(), key_.begin(), key_.end());
    return out;
}

} // namespace kalvren
