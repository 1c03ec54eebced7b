#include "accounts/aleth/Keys.h"

#include "accounts/aleth/CommonData.h"
#include "accounts/aleth/Exceptions.h"
#include "accounts/aleth/RLPStream.h"
#include "accounts/aleth/SHA3.h"
#include "keys/Secp256k1Context.h"

#include <secp256k1_recovery.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace dev {

u256 const c_secp256k1n("115792089237316195423570985008687907852837564279074904382605163141518161494337");

namespace {

constexpr std::size_t c_addressDigits = 2 * Address::size;

Public serialiseUncompressed(secp256k1_pubkey const& point)
{
    std::array<byte, 65> serialised;
    std::size_t size = serialised.size();
    secp256k1_ec_pubkey_serialize(KalvrenCrypto::Secp256k1Context(), serialised.data(), &size, &point,
        SECP256K1_EC_UNCOMPRESSED);
    return Public(bytesConstRef(serialised.data() + 1, Public::size));
}

} // namespace

Public toPublic(Secret const& secret)
{
    secp256k1_pubkey point;
    if (!secp256k1_ec_pubkey_create(KalvrenCrypto::Secp256k1Context(), &point, secret.data()))
        return {};
    return serialiseUncompressed(point);
}

Public toPublic(PublicCompressed const& compressed)
{
    secp256k1_pubkey point;
    // At 33 bytes the library takes only the prefixes 0x02 and 0x03.
    if (!secp256k1_ec_pubkey_parse(KalvrenCrypto::Secp256k1Context(), &point, compressed.data(), compressed.size))
        return {};
    return serialiseUncompressed(point);
}

Address toAddress(Public const& publicKey)
{
    FixedHash<32> const hash = sha3(publicKey.ref());
    return Address(hash.ref().cropped(FixedHash<32>::size - Address::size));
}

Address toAddress(Secret const& secret) { return toAddress(toPublic(secret)); }

Address toAddress(Address const& sender, u256 const& nonce)
{
    RLPStream stream;
    stream.appendList(2);
    stream.append(sender.ref());
    stream.append(nonce);
    FixedHash<32> const hash = sha3(bytesConstRef(stream.out()));
    return Address(hash.ref().cropped(FixedHash<32>::size - Address::size));
}

Address toAddress(std::string const& text)
{
    std::size_t const start = text.compare(0, 2, "0x") == 0 ? 2 : 0;
    // A missing or extra digit would silently name another account, so the width is exact.
    if (text.size() - start != c_addressDigits
        || !std::all_of(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(),
            [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
        BOOST_THROW_EXCEPTION(InvalidAddress());
    return Address(fromHex(text.substr(start), WhenError::Raise));
}

std::string toChecksumAddress(Address const& address)
{
    std::string const digits = toHex(address.begin(), address.end());
    FixedHash<32> const hash = sha3(bytesConstRef(reinterpret_cast<byte const*>(digits.data()), digits.size()));
    std::string text = "0x";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        int const nibble = i % 2 == 0 ? hash[i / 2] >> 4 : hash[i / 2] & 0x0f;
        char const digit = digits[i];
        text += nibble >= 8 ? static_cast<char>(std::toupper(static_cast<unsigned char>(digit))) : digit;
    }
    return text;
}

bool hasValidChecksumCase(std::string const& text)
{
    Address const address = toAddress(text);
    std::string const digits = text.substr(text.size() - c_addressDigits);
    bool const lower = std::any_of(digits.begin(), digits.end(), [](char c) { return c >= 'a' && c <= 'f'; });
    bool const upper = std::any_of(digits.begin(), digits.end(), [](char c) { return c >= 'A' && c <= 'F'; });
    if (!lower || !upper)
        return true;
    return toChecksumAddress(address) == "0x" + digits;
}

Signature sign(Secret const& secret, FixedHash<32> const& hash)
{
    secp256k1_context const* context = KalvrenCrypto::Secp256k1Context();
    secp256k1_ecdsa_recoverable_signature signature;
    if (!secp256k1_ecdsa_sign_recoverable(context, &signature, hash.data(), secret.data(), nullptr, nullptr))
        return {};
    // libsecp256k1 always signs with the lower s and the recovery id that matches it.
    Signature result;
    int recoveryId = 0;
    secp256k1_ecdsa_recoverable_signature_serialize_compact(context, result.data(), &recoveryId, &signature);
    result[64] = static_cast<byte>(recoveryId);
    return result;
}

Public recover(Signature const& signature, FixedHash<32> const& hash)
{
    int const recoveryId = signature[64];
    if (recoveryId > 3)
        return {};
    secp256k1_context const* context = KalvrenCrypto::Secp256k1Context();
    secp256k1_ecdsa_recoverable_signature parsed;
    if (!secp256k1_ecdsa_recoverable_signature_parse_compact(context, &parsed, signature.data(), recoveryId))
        return {};
    secp256k1_pubkey point;
    if (!secp256k1_ecdsa_recover(context, &point, &parsed, hash.data()))
        return {};
    return serialiseUncompressed(point);
}

} // namespace dev
