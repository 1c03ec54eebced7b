#pragma once

#include "accounts/aleth/Address.h"
#include "accounts/aleth/Common.h"
#include "accounts/aleth/Keys.h"
#include "accounts/aleth/RLP.h"
#include "accounts/aleth/RLPStream.h"
#include "accounts/aleth/SignatureStruct.h"
#include "accounts/aleth/TransactionSkeleton.h"

#include <cstdint>
#include <optional>

namespace dev::eth {

// Which RLP form of a transaction: the one whose hash is signed, or the raw signed one.
enum IncludeSignature {
    SignatureOmitted = 0,
    SignatureAppended = 1,
};

// How much of a raw transaction's signature the decoder checks.
enum CheckTransaction {
    CheckNone = 0,
    CheckSignature = 1, // the signature's values must be valid
    CheckSender = 2,    // as CheckSignature, and the sender is recovered at once
};

// A legacy Ethereum transaction. Transactions this program signs carry no chain id: they are
// signed over [nonce, gas price, gas, recipient, value, data] and have v = 27 or 28. A decoded
// transaction may carry a chain id (v = recovery id + chain id * 2 + 35). A plain value; its
// hash and sender caches make one object unfit for use by several threads at once.
class TransactionBase {
public:
    enum Kind {
        KindNone = 0,     // nothing to encode
        KindCreation = 1, // contract creation
        KindCall = 2,     // message call
    };

    TransactionBase() = default;
    // From a skeleton; signed when `secret` is set. The sender is the skeleton's until a
    // signature is made, then the signer's.
    explicit TransactionBase(TransactionSkeleton const& skeleton, Secret const& secret = Secret());
    // A contract creation, signed with `secret`.
    TransactionBase(u256 const& value, u256 const& gasPrice, u256 const& gas, bytes const& data, u256 const& nonce,
        Secret const& secret);
    // Decodes a raw signed transaction. Malformed input raises InvalidTransactionFormat,
    // InvalidSignature or an RLPException; errors met inside the list carry errinfo_field
    // with the item's text and the input's hex.
    TransactionBase(bytesConstRef rlp, CheckTransaction check);

    // Signs the form without signature. A secret that yields no valid signature leaves the
    // transaction as it was.
    void sign(Secret const& secret);

    // Appends the transaction as one list: with the signature (raises TransactionIsUnsigned
    // when there is none) or without; `chainIdForm` writes chain id, 0, 0 in place of v, r, s.
    void streamRLP(RLPStream& stream, IncludeSignature include = SignatureAppended, bool chainIdForm = false) const;
    // The RLP of the form without chain id; the raw transaction with SignatureAppended.
    bytes encode(IncludeSignature include = SignatureAppended) const;
    // The Keccak-256 of a form; with SignatureAppended it is the transaction hash.
    FixedHash<32> sha3(IncludeSignature include = SignatureAppended) const;

    // The address that signed; raises TransactionIsUnsigned or InvalidSignature.
    Address const& sender() const;
    // The sender, or the zero address when there is none.
    Address const& safeSender() const noexcept;
    // Raises TransactionIsUnsigned when there is no signature.
    SignatureStruct const& signature() const;
    // v as the raw form writes it.
    u256 rawV() const;
    // Raise InvalidSignature for an s above n/2, or for a chain id other than `chainId`.
    void checkLowS() const;
    void checkChainId(std::uint64_t chainId) const;

    Kind kind() const { return m_kind; }
    u256 const& nonce() const { return m_nonce; }
    u256 const& value() const { return m_value; }
    Address const& receiveAddress() const { return m_receiveAddress; }
    u256 const& gasPrice() const { return m_gasPrice; }
    u256 const& gas() const { return m_gas; }
    bytes const& data() const { return m_data; }
    std::optional<std::uint64_t> const& chainId() const { return m_chainId; }

private:
    void decode(RLP const& rlp, CheckTransaction check);

    Kind m_kind = KindNone;
    u256 m_nonce;
    u256 m_value;
    Address m_receiveAddress;
    u256 m_gasPrice;
    u256 m_gas;
    bytes m_data;
    std::optional<SignatureStruct> m_signature;
    std::optional<std::uint64_t> m_chainId;
    mutable FixedHash<32> m_hashWith;
    mutable std::optional<Address> m_sender;
};

} // namespace dev::eth
