/*
 * Checks that an address string turns into the output script that pays it, and only on the network
 * it belongs to. One table of address and script pairs drives both directions: decoding to a
 * script, and rebuilding the address from the script's program or from the decoded Base58 payload.
 * The remaining tests cover refusals: damaged text, foreign prefixes or version bytes, and witness
 * versions above zero.
 */
#include "keys/SegwitAddr.h"
#include "bitcoin/Destination.h"
#include "bitcoin/PaymentAddress.h"
#include "crypto/Hex.h"
#include "currency/ChainTable.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace destination_test {

using namespace kalvren::bitcoin;

// A refused address becomes text that no hex string can equal, so a wrong refusal shows up as a
// readable mismatch instead of dereferencing an empty optional.
std::string ScriptHex(const std::optional<Script>& script)
{
    return script ? kalvren::crypto::EncodeHex(script->GetBytes()) : "<none>";
}

std::string Upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

struct AddressCase {
    const char* address;
    // Selects the network the address must decode on; the tests also flip it to check the refusal
    // on the other one.
    bool mainnet;
    const char* script;
};

// Address and script pairs of Bitcoin Core's key_io test data.
const AddressCase kValid[] = {
    { "1FsSia9rv4NeEwvJ2GvXrX7LyxYspbN2mo", true, "76a914a31c06bd463e3923bc1aadbde48b16976c08071788ac" },
    { "36j4NfKv6Akva9amjWrLG6MuSQym1GuEmm", true, "a914373b819a068f32b7a6b38b6b38729647cfde01c287" },
    { "1FjL87pn8ky6Vbavd1ZHeChRXtoxwRGCRd", true, "76a914a19331b7b2627e663e25a7b001e4c0dcc5e21bc788ac" },
    { "3BZECeAH8gSKkjrTx8PwMrNQBLG18yHpvf", true, "a9146c382dcdf5b284760c8e3fead91f7422cd76aa8787" },
    { "mzK2FFDEhxqHcmrJw1ysqFkVyhUULo45hZ", false, "76a914ce28b26c57472737f5c3561a1761185bd8589a4388ac" },
    { "2NC2hEhe28ULKAJkW5MjZ3jtTMJdvXmByvK", false, "a914ce0bba75891ff9ec60148d4bd4a09ee2dc5c933187" },
    { "bc1qvyq0cc6rahyvsazfdje0twl7ez82ndmuac2lhv", true, "00146100fc6343edc8c874496cb2f5bbfec88ea9b77c" },
    { "bc1qyucykdlhp62tezs0hagqury402qwhk589q80tqs5myh3rxq34nwqhkdhv7", true,
        "002027304b37f70e94bc8a0fbf500e0c957a80ebda87280ef58214d92f119811acdc" },
    { "tb1qcrh3yqn4nlleplcez2yndq2ry8h9ncg3qh7n54", false, "0014c0ef1202759fff90ff19128936814321ee59e111" },
    { "tb1quyl9ujpgwr2chdzdnnalen48sup245vdfnh2jxhsuq3yx80rrwlq5hqfe4", false,
        "0020e13e5e482870d58bb44d9cfbfccea78702aad18d4ceea91af0e022431de31bbe" },
};

// The chain table's forms of the network.
const Network& NetworkOf(bool mainnet) { return kalvren::core::chains::FindChain("BTC")->Forms(!mainnet).address_forms; }

TEST(DestinationTest, DecodesAddressesOfTheirNetwork)
{
    for (const auto& c : kValid) {
        EXPECT_EQ(ScriptHex(DecodeDestination(c.address, NetworkOf(c.mainnet))), c.script) << c.address;
        // Never on the other network, whatever its checksum says.
        EXPECT_FALSE(DecodeDestination(c.address, NetworkOf(!c.mainnet))) << c.address;
    }
}

TEST(DestinationTest, EncodesWhatItDecodes)
{
    for (const auto& c : kValid) {
        const std::string address = c.address;
        const auto script = kalvren::crypto::DecodeHex(c.script);
        // Telling the two kinds apart by first letter works for this table, where the Base58
        // addresses start with 1, 3, m or 2.
        if (address[0] == 'b' || address[0] == 't') {
            // Skips the version opcode 00 and the push length, 14 or 20 in hex, which leaves the
            // 20 or 32 bytes of the witness program.
            const std::vector<std::uint8_t> program(script.begin() + 2, script.end());
            EXPECT_EQ(segwit_addr::encode(NetworkOf(c.mainnet).bech32Prefix, 0, program), address);
            // Upper case is the same address; mixed case is none.
            EXPECT_EQ(ScriptHex(DecodeDestination(Upper(address), NetworkOf(c.mainnet))), c.script) << address;
        } else {
            // Decode takes no network, so the version byte must come from the address itself and
            // survive the round trip.
            const auto decoded = PaymentAddress::Decode(address);
            ASSERT_TRUE(decoded) << address;
            EXPECT_EQ(decoded->Encode(), address);
        }
    }
}

TEST(DestinationTest, RefusesEverythingElse)
{
    const char* refused[] = {
        "",
        "1FsSia9rv4NeEwvJ2GvXrX7LyxYspbN2mp", // last character changed: bad checksum
        "1FsSia9rv4NeEwvJ2GvXrX7LyxYspbN2m0", // '0' is not Base58
        "5JuW2AMDYu4xVwRG9DZW18VbzQrGcd5RCgb99sS6ehJsNQXu5b9", // a private key, not 21 bytes
        "bc1qvyq0cc6rahyvsazfdje0twl7ez82ndmuac2lhw", // bad Bech32 checksum
        "bc1qvyq0cc6rahyvsazfdje0twl7ez82ndmuAC2LHV", // mixed case
        "bc1p83n3au0rjylefxq2nc2xh2y4jzz4pm6zxj4mw5pagdjjr2a9f36s6jjnnu", // version 1
        "bc1z2rksukkjr8", // version 2, two-byte program
        "bcrt1qdavt4j2sd7dlhqsavtnfxvzppw6k7qy97tmnu9", // another prefix
        " bc1qvyq0cc6rahyvsazfdje0twl7ez82ndmuac2lhv",
    };
    // Everything is tried on the main network, so the bcrt1 entry fails for its prefix and the
    // last entry for its leading space, which is not trimmed.
    for (const char* address : refused)
        EXPECT_FALSE(DecodeDestination(address, NetworkOf(true))) << address;

    // A checksummed 21-byte payload whose version byte is neither of the network's.
    kalvren::crypto::Hash160 hash {};
    hash.fill(0x11);
    const std::string foreign = PaymentAddress(0x30, hash).Encode();
    // Shows that the text itself is well formed, so the two refusals below come from the version
    // byte and not from a bad checksum.
    EXPECT_TRUE(PaymentAddress::Decode(foreign));
    EXPECT_FALSE(DecodeDestination(foreign, NetworkOf(true)));
    EXPECT_FALSE(DecodeDestination(foreign, NetworkOf(false)));
}

TEST(DestinationTest, PaysOnlyVersionZeroWitnessPrograms)
{
    // Both addresses carry the same 32 bytes and prefix, so the witness version is what separates
    // them.
    const std::vector<std::uint8_t> program(32, 7);
    const std::string v0 = segwit_addr::encode("rb", 0, program);
    const std::string v1 = segwit_addr::encode("rb", 1, program);
    // An empty string would be refused as well, and the last check would then pass without testing
    // the version.
    ASSERT_FALSE(v1.empty());
    const Network regtest { "rb", 0x3c, 0x26 };
    EXPECT_TRUE(DecodeDestination(v0, regtest));
    EXPECT_FALSE(DecodeDestination(v1, regtest)) << "a valid version-1 address is not paid to";
}

} // namespace destination_test
