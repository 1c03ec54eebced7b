// The text encodings of keys and addresses: Base58 (plain and with checksum), Bech32 and
// Bech32m, SegWit addresses, Bitcoin destinations and BIP39 word lists. Bad text is refused
// without an exception (BIP39 raises its own ones); text that is read writes back to itself, up
// to letter case and blanks.

#include "bitcoin/Destination.h"
#include "bitcoin/PaymentAddress.h"
#include "crypto/Base58.h"
#include "currency/ChainTable.h"
#include "keys/BIP39.h"
#include "keys/Bech32.h"
#include "keys/SegwitAddr.h"
#include "support/FuzzInput.h"

#include <QByteArray>

#include <cstdint>

namespace {

using kalvren::fuzz::Require;

std::string Lower(const std::string& text) { return QByteArray::fromStdString(text).toLower().toStdString(); }

void ReadBase58(const std::string& text)
{
    using namespace kalvren::crypto;
    if (const auto bytes = DecodeBase58(text))
        Require(EncodeBase58(*bytes) == text, "Base58 text that does not write back to itself");
    if (const auto payload = DecodeBase58Check(text))
        Require(EncodeBase58Check(*payload) == text, "Base58Check text that does not write back to itself");
    if (const auto address = kalvren::bitcoin::PaymentAddress::Decode(text))
        Require(address->Encode() == text, "payment address that does not write back to itself");
}

void ReadBech32(const std::string& text)
{
    const auto decoded = bech32::decode(text);
    if (decoded.encoding != bech32::Encoding::INVALID)
        Require(bech32::encode(decoded.hrp, decoded.data, decoded.encoding) == Lower(text),
            "Bech32 text that does not write back to itself");
    for (const char* hrp : { "bc", "tb", "bcrt" }) {
        const auto [version, program] = segwit_addr::decode(hrp, text);
        if (version >= 0)
            Require(segwit_addr::encode(hrp, version, program) == Lower(text),
                "SegWit address that does not write back to itself");
    }
    for (const auto& chain : kalvren::core::chains::Table()) {
        for (const bool testnet : { false, true }) {
            if (!chain.Forms(testnet).address_forms.bech32Prefix.empty())
                (void)kalvren::bitcoin::DecodeDestination(text, chain.Forms(testnet).address_forms);
        }
    }
}

void ReadWords(const std::string& text)
{
    using kalvren::BIP39;
    kalvren::fuzz::Tolerating<BIP39::InvalidCharacterException, BIP39::InvalidWordException,
        BIP39::InvalidWordlistLength, BIP39::InvalidChecksum>([&] {
        const auto entropy = BIP39::fromWordlist(text, BIP39::Language::English);
        const auto words = BIP39::toWordlist(entropy, BIP39::Language::English);
        Require(BIP39::fromWordlist(words, BIP39::Language::English) == entropy,
            "word list that does not read back to its entropy");
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text = kalvren::fuzz::FuzzInput(data, size).Text();
    ReadBase58(text);
    ReadBech32(text);
    ReadWords(text);
    return 0;
}
