#include "accounts/aleth/TransactionBase.h"

#include "accounts/aleth/CommonData.h"
#include "accounts/aleth/Exceptions.h"
#include "accounts/aleth/SHA3.h"

#include <limits>
#include <sstream>

namespace dev::eth {
namespace {

// Integers of a transaction must be canonical and fit in 256 bits.
constexpr RLP::Strictness c_intStrictness = RLP::ThrowOnError | RLP::RejectOversize;
// The recipient must be exactly 20 bytes.
constexpr RLP::Strictness c_addressStrictness = RLP::ThrowOnError | RLP::RejectOversize | RLP::RejectUndersize;
constexpr std::size_t c_signedFields = 9;

u256 toNumber(FixedHash<32> const& bytes) { return fromBigEndian<u256>(bytes.ref()); }

FixedHash<32> toBytes32(u256 const& number)
{
    FixedHash<32> bytes;
    toBigEndian(number, bytes.ref());
    return bytes;
}

// v = recovery id + chain id * 2 + 35 (EIP-155). Computed in 256 bits: every 64-bit chain id fits.
u256 chainIdOffset(std::uint64_t chainId) { return u256(chainId) * 2 + 35; }

} // namespace

TransactionBase::TransactionBase(TransactionSkeleton const& skeleton, Secret const& secret)
    : m_kind(skeleton.creation ? KindCreation : KindCall)
    , m_nonce(skeleton.nonce)
    , m_value(skeleton.value)
    , m_receiveAddress(skeleton.to)
    , m_gasPrice(skeleton.gasPrice)
    , m_gas(skeleton.gas)
    , m_data(skeleton.data)
    , m_sender(skeleton.from)
{
    if (secret)
        sign(secret);
}

TransactionBase::TransactionBase(
    u256 const& value, u256 const& gasPrice, u256 const& gas, bytes const& data, u256 const& nonce, Secret const& secret)
    : m_kind(KindCreation)
    , m_nonce(nonce)
    , m_value(value)
    , m_gasPrice(gasPrice)
    , m_gas(gas)
    , m_data(data)
{
    sign(secret);
}

TransactionBase::TransactionBase(bytesConstRef rlpData, CheckTransaction check)
{
    RLP const rlp(rlpData);
    try {
        decode(rlp, check);
    } catch (Exception& error) {
        std::ostringstream text;
        text << "invalid transaction format: ";
        try {
            text << rlp;
        } catch (Exception const&) {
            // A nested item too broken to print; the text so far still helps.
        }
        text << " RLP: " << toHex(rlpData.begin(), rlpData.end());
        error << errinfo_field(text.str());
        throw;
    }
}

void TransactionBase::decode(RLP const& rlp, CheckTransaction check)
{
    if (!rlp.isList())
        BOOST_THROW_EXCEPTION(InvalidTransactionFormat() << errinfo_comment("transaction RLP must be a list"));

    m_nonce = rlp[0].toInt(c_intStrictness);
    m_gasPrice = rlp[1].toInt(c_intStrictness);
    m_gas = rlp[2].toInt(c_intStrictness);

    RLP const recipient = rlp[3];
    if (!recipient.isData())
        BOOST_THROW_EXCEPTION(InvalidTransactionFormat() << errinfo_comment("recepient RLP must be a byte array"));
    if (recipient.isEmpty()) {
        m_kind = KindCreation;
        m_receiveAddress = Address();
    } else {
        m_kind = KindCall;
        m_receiveAddress = recipient.toHash(c_addressStrictness);
    }

    m_value = rlp[4].toInt(c_intStrictness);
    RLP const data = rlp[5];
    if (!data.isData())
        BOOST_THROW_EXCEPTION(InvalidTransactionFormat() << errinfo_comment("transaction data RLP must be a byte array"));
    m_data = data.toBytes();

    u256 const v = rlp[6].toInt(c_intStrictness);
    FixedHash<32> const r = toBytes32(rlp[7].toInt(c_intStrictness));
    FixedHash<32> const s = toBytes32(rlp[8].toInt(c_intStrictness));

    if (!r && !s) {
        // An unsigned transaction whose v carries the chain id.
        m_chainId = static_cast<std::uint64_t>(v & std::numeric_limits<std::uint64_t>::max());
        m_signature = SignatureStruct(r, s, 0);
    } else {
        u256 recoveryId;
        if (v > 36) {
            u256 const chainId = (v - 35) / 2;
            if (chainId > std::numeric_limits<std::uint64_t>::max())
                BOOST_THROW_EXCEPTION(InvalidSignature() << errinfo_comment("chain id does not fit in 64 bits"));
            m_chainId = static_cast<std::uint64_t>(chainId);
            recoveryId = v - chainIdOffset(*m_chainId);
        } else if (v == 27 || v == 28) {
            recoveryId = v - 27;
        } else {
            BOOST_THROW_EXCEPTION(InvalidSignature() << errinfo_comment("v must be 27, 28 or carry a chain id"));
        }
        m_signature = SignatureStruct(r, s, static_cast<byte>(recoveryId));
        if (check >= CheckSignature && !m_signature->isValid())
            BOOST_THROW_EXCEPTION(InvalidSignature());
    }

    if (check == CheckSender)
        sender();

    if (rlp.items() > c_signedFields)
        BOOST_THROW_EXCEPTION(InvalidTransactionFormat() << errinfo_comment("too many fields in the transaction RLP"));
}

void TransactionBase::sign(Secret const& secret)
{
    SignatureStruct const signature(dev::sign(secret, sha3(SignatureOmitted)));
    if (!signature.isValid())
        return;
    m_signature = signature;
    // Both caches describe the old signature (or a sender the caller only claimed).
    m_hashWith = FixedHash<32>();
    m_sender.reset();
}

void TransactionBase::streamRLP(RLPStream& stream, IncludeSignature include, bool chainIdForm) const
{
    if (m_kind == KindNone)
        return;

    stream.appendList(include == SignatureAppended || chainIdForm ? 9 : 6);
    stream.append(m_nonce).append(m_gasPrice).append(m_gas);
    if (m_kind == KindCall)
        stream.append(m_receiveAddress.ref());
    else
        stream.append(bytes());
    stream.append(m_value).append(m_data);

    if (include == SignatureAppended) {
        if (!m_signature)
            BOOST_THROW_EXCEPTION(TransactionIsUnsigned());
        if (!m_signature->r && !m_signature->s)
            stream.append(u256(m_chainId.value_or(0)));
        else
            stream.append(rawV());
        stream.append(toNumber(m_signature->r)).append(toNumber(m_signature->s));
    } else if (chainIdForm) {
        stream.append(u256(m_chainId.value_or(0))).append(0).append(0);
    }
}

bytes TransactionBase::encode(IncludeSignature include) const
{
    RLPStream stream;
    streamRLP(stream, include, false);
    return stream.out();
}

FixedHash<32> TransactionBase::sha3(IncludeSignature include) const
{
    if (include == SignatureAppended && m_hashWith)
        return m_hashWith;

    RLPStream stream;
    streamRLP(stream, include, include == SignatureOmitted && m_chainId.has_value());
    FixedHash<32> const hash = dev::sha3(bytesConstRef(stream.out()));
    if (include == SignatureAppended)
        m_hashWith = hash;
    return hash;
}

Address const& TransactionBase::sender() const
{
    if (m_sender)
        return *m_sender;
    if (m_signature && !m_signature->r && !m_signature->s) {
        m_sender = MaxAddress;
        return *m_sender;
    }
    if (!m_signature)
        BOOST_THROW_EXCEPTION(TransactionIsUnsigned());
    Public const publicKey = recover(Signature(*m_signature), sha3(SignatureOmitted));
    if (!publicKey)
        BOOST_THROW_EXCEPTION(InvalidSignature());
    m_sender = toAddress(publicKey);
    return *m_sender;
}

Address const& TransactionBase::safeSender() const noexcept
{
    try {
        return sender();
    } catch (...) {
        return ZeroAddress;
    }
}

SignatureStruct const& TransactionBase::signature() const
{
    if (!m_signature)
        BOOST_THROW_EXCEPTION(TransactionIsUnsigned());
    return *m_signature;
}

u256 TransactionBase::rawV() const
{
    if (!m_signature)
        BOOST_THROW_EXCEPTION(TransactionIsUnsigned());
    return m_signature->v + (m_chainId ? chainIdOffset(*m_chainId) : u256(27));
}

void TransactionBase::checkLowS() const
{
    if (!m_signature)
        BOOST_THROW_EXCEPTION(TransactionIsUnsigned());
    if (toNumber(m_signature->s) > c_secp256k1n / 2)
        BOOST_THROW_EXCEPTION(InvalidSignature() << errinfo_comment("s is above n / 2"));
}

void TransactionBase::checkChainId(std::uint64_t chainId) const
{
    if (m_chainId && *m_chainId != chainId)
        BOOST_THROW_EXCEPTION(InvalidSignature() << errinfo_comment("chain id differs"));
}

} // namespace dev::eth
