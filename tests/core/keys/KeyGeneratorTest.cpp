/*
 * Checks that the key generator derives the right keys and that its state changes completely or
 * not at all. A table of wallets with independently computed keys is the reference: the tests
 * enter a wallet as entropy, words, seed or snapshot, and compare what the getters return for
 * fixed derivation paths. Most of the tests work on generators of their own rather than the shared
 * instance. Because public keys are kept once derived, several tests query the same paths again
 * after the keys have changed or after other paths have been derived.
 */
#include "keys/KeyGenerator.h"

#include "keys/HDKeychain.h"
#include "keys/SegwitAddr.h"

#include "bitcoin/PaymentAddress.h"
#include "crypto/Hashes.h"
#include "crypto/Hex.h"
#include "currency/ChainTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <utility>
#include <string>
#include <vector>

namespace key_generator_test {

using kalvren::KeyGenerator;
using kalvren::crypto::DecodeHex;
using kalvren::crypto::EncodeHex;

// A generator of its own per test; the program's one instance stays untouched.
class FreshKeyGenerator : public KeyGenerator {
public:
    // A public constructor lets tests create as many independent generators as they need beside
    // the shared one.
    FreshKeyGenerator() = default;
};

// The leading slash is significant: it adds a child 0 before 84', so these are not the same nodes
// as "84'/0'/0'/0/0".
const std::string BTC_MAIN = "/84'/0'/0'/0/0";
// Differs in the coin type, 1' for test networks. ExpectKnownKeys compares a path with this
// constant to choose the address forms.
const std::string BTC_TEST = "/84'/1'/0'/0/0";

struct AccountKeys {
    // Keys and hash are lower-case hex, the public key in its 33-byte compressed form. The last
    // three fields are null together for the /44'/60' accounts, where only the raw keys are
    // compared.
    const char* path;
    const char* privateKey;
    const char* publicKey;
    const char* keyHash;
    const char* p2wpkh;
    const char* p2pkh;
};

struct KnownWallet {
    // Entropy in hex; its length sets the number of words: 16 bytes give 12, 20 give 15 and 32
    // give 24.
    const char* entropy;
    const char* mnemonic;
    std::vector<AccountKeys> accounts;
};

// Computed once by tests/core/keys/tools/derive_wallet_keys.py, an independent BIP32
// implementation; the words are python3-mnemonic's.
const std::vector<KnownWallet>& KnownWallets()
{
    // Built at the first call and kept until the program ends, so references into it stay valid.
    // Tests pick wallets by index and take accounts[0] as the BTC_MAIN account, so keep this order
    // when adding rows.
    static const std::vector<KnownWallet> wallets = {
        { "00000000000000000000000000000000",
            "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
            {
                { "/84'/0'/0'/0/0", "a73de3504ff4b1eab2ae6b2607a3f86fd2166c2c46c5fb86a615d60caceee24f",
                    "03469b7d081b64cf63e0d40056eb043abf7c7403c7475e409847c40f366c115c37",
                    "f7042abdc35f8fbbbc5cb6b2b40ccce6e3a061db", "bc1q7uzz40wrt78mh0zuk6etgrxvum36qcwmtkjh73",
                    "1PX6tudcUv36Ln3CNyCLfSJxuD1WGcDabE" },
                { "/84'/1'/0'/0/0", "10cc4600bada605276956471351049c597fd9241a4195816b7c64d20a74e1e32",
                    "03f7b35fc4de269c599bf189f72bddbef5c5ad148e1b84e6e9623480c0a297707a",
                    "d505ba7d0d89af2a26b41e5d71ef21973b42c4db", "tb1q65zm5lgd3xhj5f45rewhrmepjua593xmj7sd07",
                    "mzwK5wBf9s8hP1qNxUMQJUvY77gGgc2NRP" },
                { "/44'/60'/0'/0/0", "32940f0aa094030ce606bf98899770ff5afad8943e60098e5d2368ab081329ef",
                    "03c40df214d6a1141512f84a4093a609db53a396636378861bfcfac834260fb7c0", nullptr, nullptr, nullptr },
            } },
        { "7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
            "legal winner thank year wave sausage worth useful legal winner thank year wave sausage wise",
            {
                { "/84'/0'/0'/0/0", "c02277648ed0f00fd5f244ad3693560558b48cc9a3d207d7da9864e5712bc18c",
                    "02b9865c5db4a843b78f6f39cc0b2321c0325a0715d87a98c0939c7223cb883392",
                    "cf36781c8b7517a7fbe9a1ce610abcd9b45594e3", "bc1qeum8s8ytw5t607lf588xzz4umx69t98rdv0pea",
                    "1Kte8J4tD6LJWbWxX5XkKNMadjCXPcGhep" },
                { "/84'/1'/0'/0/0", "3d099e741b764ddc77e7efb8c4fc4feb61ffcbc7b480ba91a01ba65e21928119",
                    "03904d000cf8486de14b694abc67156c135be72d8af8076a319b0f3e7f14bdff76",
                    "4bf0e31a894a50578d500c8fa814bee0fa2b9a4d", "tb1qf0cwxx5fffg90r2spj86s997urazhxjd79d4vf",
                    "mnSVYa8iaTedmk9xmnL1vEh1gfypNctKwk" },
            } },
        { "8080808080808080808080808080808080808080808080808080808080808080",
            "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount doctor acoustic "
            "avoid letter advice cage absurd amount doctor acoustic bless",
            {
                { "/84'/0'/0'/0/0", "4c8df4afd9bdaccef9ce2eca4ebad191b4e42074ebbb8def05704b4ef7e7cb83",
                    "0359065e11c7f64c898fd89e0a5623adc713d18f8ca101183117b3fa037b8f41b9",
                    "206cac66e9f99f9a3b4591143f06aafce58712f4", "bc1qypk2cehflx0e5w69jy2r7p42lnjcwyh5l5ktmn",
                    "13xSouK6HgudJHq1HJRxP1NSXTikYHme5e" },
                { "/84'/1'/0'/0/0", "e2d3057c18ea9ccf1d783f253968085657e29dae63420169cc0c13668cc5fe19",
                    "02c7bebdd0b8ae9aac3d2d16260d0255626aae59671899556fd7fe0a4a35c246e9",
                    "42d3a78cef67580b450f796f25e4029e76c4fc3e", "tb1qgtf60r80vavqk3g009hjteqznemvflp74mzp98",
                    "mmcJSj7Z9Lkw22rKCeWWpyH33WTK4UUpQT" },
                { "/44'/60'/0'/0/0", "a2c5b8f00d181ee7d2b27600cbfddffa279c568c88fa230f2b84aba60688dbfb",
                    "03212b5edd387c97a947ace8001723ae6e238567ecd2e48cf59d5211b736d6ce62", nullptr, nullptr, nullptr },
            } },
    };
    return wallets;
}

// The key's witness and key-hash addresses in the chain table's forms of Bitcoin's network, as the
// account shows them.
std::string P2wpkhOf(const secure_bytes_t& keyHash, bool testnet)
{
    const auto& forms = kalvren::core::chains::FindChain("BTC")->Forms(testnet).address_forms;
    // An empty hash, which the generator returns for a bad path, has to come out as an empty
    // string rather than as an address.
    return segwit_addr::encode(forms.bech32Prefix, 0, keyHash);
}

std::string P2pkhOf(const secure_bytes_t& keyHash, bool testnet)
{
    const auto& forms = kalvren::core::chains::FindChain("BTC")->Forms(testnet).address_forms;
    kalvren::crypto::Hash160 hash {};
    // The hash array has a fixed size of 20 bytes. Copying a longer input would run past its end,
    // and a shorter one would yield an address padded with zeros.
    if (keyHash.size() != hash.size())
        return {};
    std::copy(keyHash.begin(), keyHash.end(), hash.begin());
    return kalvren::bitcoin::PaymentAddress(forms.payKeyHashVersion, hash).Encode();
}

// Compares the generator with each account of the wallet. It uses EXPECT only, so one wrong path
// does not hide the others. It also derives the public keys of these paths, which the test of kept
// keys relies on.
void ExpectKnownKeys(const KeyGenerator& generator, const KnownWallet& wallet)
{
    for (const AccountKeys& account : wallet.accounts) {
        SCOPED_TRACE(account.path);
        const bool testnet = std::string(account.path) == BTC_TEST;
        EXPECT_EQ(EncodeHex(generator.GetRawPrivateKey(account.path)), account.privateKey);
        EXPECT_EQ(EncodeHex(generator.GetRawPublicKey(account.path)), account.publicKey);
        // The expected values below would be null pointers here and must not reach the string
        // comparisons.
        if (!account.keyHash)
            continue;
        EXPECT_EQ(EncodeHex(generator.GetPublicKeyHash(account.path)), account.keyHash);
        EXPECT_EQ(P2wpkhOf(generator.GetPublicKeyHash(account.path), testnet), account.p2wpkh);
        EXPECT_EQ(P2pkhOf(generator.GetPublicKeyHash(account.path), testnet), account.p2pkh);
    }
}

std::string Upper(std::string text)
{
    // std::toupper is undefined for negative values other than EOF, and char may be signed, hence
    // the cast to unsigned char first.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The generator's whole state, to show that a failed call changed nothing.
struct Snapshot {
    // The fields are copies, so a snapshot keeps the state of the moment it was taken while the
    // generator goes on changing. It is separate from KeyGenerator::Snapshot, which the generator
    // itself fills and restores.
    bool inited;
    std::string mnemonic;
    secure_bytes_t entropy;
    secure_bytes_t masterKey;
    secure_bytes_t chainCode;

    explicit Snapshot(const KeyGenerator& generator)
        : inited(generator.IsInited())
        , mnemonic(generator.GetPrivateData().mnemonic)
        , entropy(generator.GetPrivateData().entropy)
        , masterKey(generator.GetPrivateData().seed.getMasterKey())
        , chainCode(generator.GetPrivateData().seed.getMasterChainCode())
    {
    }
    // Compares contents, not a digest or a flag, so a change in just one of the five fields is
    // enough to make two snapshots differ.
    bool operator==(const Snapshot& other) const
    {
        return inited == other.inited && mnemonic == other.mnemonic && entropy == other.entropy
            && masterKey == other.masterKey && chainCode == other.chainCode;
    }
};

TEST(KeyGeneratorTest, GettersBeforeInitialisationThrowNotInited)
{
    FreshKeyGenerator generator;
    EXPECT_FALSE(generator.IsInited());
    // The getters sit in a list so that each one runs in a try block of its own; the first
    // exception would otherwise end the check.
    const std::vector<std::function<void()>> getters = {
        [&] { generator.GetRawPrivateKey(BTC_MAIN); },
        [&] { generator.GetRawPublicKey(BTC_MAIN); },
        [&] { generator.GetPublicKeyHash(BTC_MAIN); },
    };
    for (const auto& getter : getters) {
        try {
            getter();
            // Reached only if the getter returned. An exception of another type is not caught here
            // and fails the test through the framework.
            ADD_FAILURE() << "no exception";
        } catch (const kalvren::NotInited& e) {
            EXPECT_STREQ(e.what(), "Key generator is not inited.");
        }
    }
}

TEST(KeyGeneratorTest, KnownEntropyGivesKnownKeysWhicheverWayTheWalletIsEntered)
{
    for (const KnownWallet& wallet : KnownWallets()) {
        SCOPED_TRACE(wallet.entropy);
        const secure_bytes_t entropy = DecodeHex(wallet.entropy);
        // The root is HMAC-SHA512 over the raw entropy, not over a BIP-39 seed.
        const kalvren::crypto::Hash512 root = kalvren::crypto::HmacSha512(
            { 'B', 'i', 't', 'c', 'o', 'i', 'n', ' ', 's', 'e', 'e', 'd' }, entropy);

        // The first route starts from entropy and must produce the words; the second, below,
        // starts from the words and must produce the entropy. Both are held against the same table
        // of keys.
        FreshKeyGenerator fromEntropy;
        ASSERT_TRUE(fromEntropy.InitRawEntropy(entropy));
        EXPECT_EQ(fromEntropy.GetPrivateData().mnemonic, wallet.mnemonic);
        // The 64-byte HMAC is split in the middle, as in BIP32: the left 32 bytes are the master
        // key and the right 32 the chain code.
        EXPECT_EQ(fromEntropy.GetPrivateData().seed.getMasterKey(), secure_bytes_t(root.begin(), root.begin() + 32));
        EXPECT_EQ(fromEntropy.GetPrivateData().seed.getMasterChainCode(), secure_bytes_t(root.begin() + 32, root.end()));
        ExpectKnownKeys(fromEntropy, wallet);

        // Upper-case words restore the same wallet and are kept as typed.
        for (const std::string& words : { std::string(wallet.mnemonic), Upper(wallet.mnemonic) }) {
            FreshKeyGenerator fromWords;
            ASSERT_TRUE(fromWords.InitMnemonic(words));
            // The text is compared exactly while the entropy must match the table, so letter case
            // may affect only the stored words, never the keys.
            EXPECT_EQ(fromWords.GetPrivateData().mnemonic, words);
            EXPECT_EQ(fromWords.GetPrivateData().entropy, entropy);
            ExpectKnownKeys(fromWords, wallet);
        }
    }
}

TEST(KeyGeneratorTest, LeadingSlashDerivesTheExtraChildZero)
{
    FreshKeyGenerator generator;
    ASSERT_TRUE(generator.InitRawEntropy(secure_bytes_t(16, 0)));
    // An empty first step counts as child 0. This holds only at the start of a path: "0//1" and an
    // empty path are refused in BadPathGivesEmptyResults.
    EXPECT_EQ(generator.GetRawPublicKey(BTC_MAIN), generator.GetRawPublicKey("0/84'/0'/0'/0/0"));
    // Anyone deriving the usual path from the same root gets other keys. Normalising the slash
    // away would therefore move existing wallets to different addresses.
    EXPECT_NE(generator.GetRawPublicKey(BTC_MAIN), generator.GetRawPublicKey("84'/0'/0'/0/0"));
}

TEST(KeyGeneratorTest, NewWalletHasTwelveWordsThatRestoreIt)
{
    FreshKeyGenerator created;
    ASSERT_TRUE(created.InitNew(16));
    const std::string words = created.GetPrivateData().mnemonic;
    // 16 bytes are 128 bits, plus 4 checksum bits make 132, which is twelve words of 11 bits with
    // eleven spaces between them.
    EXPECT_EQ(std::count(words.begin(), words.end(), ' '), 11);
    EXPECT_EQ(created.GetPrivateData().entropy.size(), 16u);

    FreshKeyGenerator restored;
    ASSERT_TRUE(restored.InitMnemonic(words));
    EXPECT_EQ(restored.GetPrivateData().entropy, created.GetPrivateData().entropy);
    EXPECT_EQ(restored.GetPrivateData().seed.getMasterKey(), created.GetPrivateData().seed.getMasterKey());
    for (const bool testnet : { false, true }) {
        // Both networks are checked on the restored wallet, so the words alone must be enough to
        // reach the same addresses as the created one.
        const secure_bytes_t keyHash = restored.GetPublicKeyHash(testnet ? BTC_TEST : BTC_MAIN);
        EXPECT_EQ(keyHash, created.GetPublicKeyHash(testnet ? BTC_TEST : BTC_MAIN));
        const std::string address = P2wpkhOf(keyHash, testnet);
        // Two prefix letters, the separator "1", one character for the version, 32 for the 160-bit
        // hash and 6 for the checksum make 42.
        EXPECT_EQ(address.size(), 42u);
        // The "q" after the separator encodes witness version 0.
        EXPECT_EQ(address.substr(0, 4), testnet ? "tb1q" : "bc1q");
    }

    FreshKeyGenerator other;
    ASSERT_TRUE(other.InitNew(16));
    // Two new wallets sharing 128 random bits is too unlikely to disturb this check.
    EXPECT_NE(other.GetPrivateData().entropy, created.GetPrivateData().entropy);
}

// A failed initialisation must not leave a mix of old and new secrets behind, nor report
// success because the generator was inited before.
TEST(KeyGeneratorTest, FailedInitialisationChangesNothing)
{
    // Eleven times "abandon" and then "about". The failures below swap or alter parts of it, so
    // each differs from a valid mnemonic in one respect.
    const std::string valid = KnownWallets()[0].mnemonic;
    // The last word "about" has five letters, hence the cut by 5. "above" comes right after it in
    // the word list: the entropy bits stay zero and only the checksum changes, from 3 to 4. The
    // tab case replaces the first 15 characters, "abandon abandon", and so changes a single
    // separator. Nine words and 15 or 36 bytes lie outside the accepted sizes.
    const std::vector<std::pair<const char*, std::function<bool(KeyGenerator&)>>> failures = {
        { "word not in the list", [&](KeyGenerator& g) { return g.InitMnemonic(valid.substr(0, valid.size() - 5) + "zzzzz"); } },
        { "wrong checksum", [&](KeyGenerator& g) { return g.InitMnemonic(valid.substr(0, valid.size() - 5) + "above"); } },
        { "three words", [](KeyGenerator& g) { return g.InitMnemonic("abandon abandon abandon"); } },
        { "nine words", [](KeyGenerator& g) { return g.InitMnemonic("abandon abandon abandon abandon abandon abandon abandon abandon abandon"); } },
        { "tab between words", [&](KeyGenerator& g) { return g.InitMnemonic("abandon\tabandon" + valid.substr(15)); } },
        { "15 bytes of entropy", [](KeyGenerator& g) { return g.InitRawEntropy(secure_bytes_t(15, 1)); } },
        { "no entropy", [](KeyGenerator& g) { return g.InitRawEntropy({}); } },
        { "36 bytes of entropy", [](KeyGenerator& g) { return g.InitRawEntropy(secure_bytes_t(36, 1)); } },
        { "new wallet of 15 bytes", [](KeyGenerator& g) { return g.InitNew(15); } },
    };
    for (const auto& [name, fail] : failures) {
        SCOPED_TRACE(name);
        // Each failure is tried twice: on a generator that was never initialised, which must stay
        // that way, and on one that already holds a wallet.
        FreshKeyGenerator fresh;
        const Snapshot freshBefore(fresh);
        EXPECT_FALSE(fail(fresh));
        // Compared with EXPECT_TRUE on the operator, so a mismatch does not print the key
        // material.
        EXPECT_TRUE(Snapshot(fresh) == freshBefore);

        FreshKeyGenerator inited;
        ASSERT_TRUE(inited.InitRawEntropy(DecodeHex(KnownWallets()[1].entropy)));
        const Snapshot initedBefore(inited);
        // Must be false although IsInited stays true from the earlier wallet.
        EXPECT_FALSE(fail(inited));
        EXPECT_TRUE(Snapshot(inited) == initedBefore);
        // The snapshot does not contain derived keys, so the getters are checked separately to
        // still give the old wallet's keys.
        ExpectKnownKeys(inited, KnownWallets()[1]);
    }
}

TEST(KeyGeneratorTest, MnemonicValidity)
{
    FreshKeyGenerator generator;
    for (const KnownWallet& wallet : KnownWallets())
        EXPECT_TRUE(generator.IsMnemonicValid(wallet.mnemonic)) << wallet.mnemonic;
    EXPECT_FALSE(generator.IsMnemonicValid("abandon abandon abandon"));
    EXPECT_FALSE(generator.IsMnemonicValid(""));
    // Twelve words, of which the last is not in the list.
    EXPECT_FALSE(generator.IsMnemonicValid("legal winner thank year wave sausage worth useful legal winner thank zzzz"));
    // Checking words, valid ones included, must not load them into the generator.
    EXPECT_FALSE(generator.IsInited());
}

TEST(KeyGeneratorTest, BadPathGivesEmptyResults)
{
    FreshKeyGenerator generator;
    ASSERT_TRUE(generator.InitRawEntropy(secure_bytes_t(16, 0)));
    // An empty path, the "m" notation, an empty step in the middle, and 2147483648, which is one
    // above the largest index a step can state since hardening is written with an apostrophe.
    for (const std::string path : { "", "m/0", "0//1", "2147483648" }) {
        SCOPED_TRACE(path);
        // On an initialised generator a bad path gives an empty result and no exception; NotInited
        // is reserved for a generator without keys.
        EXPECT_TRUE(generator.GetRawPrivateKey(path).empty());
        EXPECT_TRUE(generator.GetRawPublicKey(path).empty());
        EXPECT_TRUE(generator.GetPublicKeyHash(path).empty());
        // No address of an empty key's hash.
        EXPECT_EQ(P2wpkhOf(generator.GetPublicKeyHash(path), false), "");
    }
}

TEST(KeyGeneratorTest, SeedInitialisationTakesMasterKeyAndKeepsWords)
{
    // The source and the target hold different wallets, so it is visible which parts the seed
    // replaces and which it leaves.
    FreshKeyGenerator source;
    ASSERT_TRUE(source.InitRawEntropy(DecodeHex(KnownWallets()[2].entropy)));
    FreshKeyGenerator generator;
    ASSERT_TRUE(generator.InitRawEntropy(DecodeHex(KnownWallets()[0].entropy)));
    EXPECT_TRUE(generator.InitBip39Seed(source.GetPrivateData().seed));
    // A seed cannot be turned back into words, so the mnemonic stays that of wallet 0 while the
    // keys below already belong to wallet 2.
    EXPECT_EQ(generator.GetPrivateData().mnemonic, KnownWallets()[0].mnemonic);
    EXPECT_EQ(EncodeHex(generator.GetRawPrivateKey(BTC_MAIN)), KnownWallets()[2].accounts[0].privateKey);
    // Gives the generator its own seed. An initialisation that cleared the old value before
    // reading the new one could lose the keys here.
    EXPECT_TRUE(generator.InitBip39Seed(generator.GetPrivateData().seed));
    EXPECT_EQ(EncodeHex(generator.GetRawPrivateKey(BTC_MAIN)), KnownWallets()[2].accounts[0].privateKey);
}

// Public keys are kept once derived: every way of changing the keys must drop them, or the
// wallet would show, and be paid at, the address of the keys it had before.
TEST(KeyGeneratorTest, KeptPublicKeysFollowEveryChangeOfKeys)
{
    FreshKeyGenerator source;
    ASSERT_TRUE(source.InitRawEntropy(DecodeHex(KnownWallets()[2].entropy)));
    // Each entry moves a generator from wallet 0 to the keys of wallet 2 by a different route. A
    // new way of changing the keys should get an entry here.
    const std::vector<std::pair<const char*, std::function<bool(KeyGenerator&)>>> changes = {
        { "raw entropy", [](KeyGenerator& g) { return g.InitRawEntropy(DecodeHex(KnownWallets()[2].entropy)); } },
        { "words", [](KeyGenerator& g) { return g.InitMnemonic(KnownWallets()[2].mnemonic); } },
        { "seed", [&](KeyGenerator& g) { return g.InitBip39Seed(source.GetPrivateData().seed); } },
        { "restored snapshot", [&](KeyGenerator& g) {
             // This is the generator's own snapshot type, not the struct above. It is filled from
             // one generator and restored into another.
             KeyGenerator::Snapshot snapshot;
             source.TakeSnapshot(snapshot);
             g.Restore(snapshot);
             return true;
         } },
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        FreshKeyGenerator generator;
        ASSERT_TRUE(generator.InitRawEntropy(DecodeHex(KnownWallets()[0].entropy)));
        // This call is more than a check: it derives the public keys of wallet 0, so that stale
        // ones exist when the keys change.
        ExpectKnownKeys(generator, KnownWallets()[0]);
        ASSERT_TRUE(change(generator));
        // Wallets 0 and 2 list the same three paths, so each key derived above is asked for again
        // and a stale one would be returned as wallet 0's.
        ExpectKnownKeys(generator, KnownWallets()[2]);
        EXPECT_EQ(EncodeHex(generator.GetPublicKeyHash(BTC_MAIN)), EncodeHex(source.GetPublicKeyHash(BTC_MAIN)));
    }
}

// Private keys are derived with the kept public keys of the nodes above them: whatever has been
// kept already, each must be the key a full derivation gives.
TEST(KeyGeneratorTest, PrivateKeysMatchAFullDerivationWhateverIsKept)
{
    FreshKeyGenerator generator;
    ASSERT_TRUE(generator.InitRawEntropy(DecodeHex(KnownWallets()[1].entropy)));
    // A second derivation that starts from the master key and chain code and goes through
    // HDKeychain directly, so it does not depend on what the generator has kept.
    const kalvren::HDKeychain root(
        generator.GetPrivateData().seed.getMasterKey(), generator.GetPrivateData().seed.getMasterChainCode());
    // Normal and hardened steps at every depth, paths sharing nodes, and the same again once
    // their public keys are kept.
    const std::vector<std::string> paths = { "0", "7'", "0/1/2/3", "1'/2'/3'", "/84'/0'/0'/1/5", "/84'/0'/0'/0/0",
        "/84'/0'/0'/0/1", "5/6'/7/8'", "/84'/0'/0'/0/0", "0/1/2/3" };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        // The private key is asked for first, with whatever the earlier paths left behind; the
        // public key request after it adds to what later paths find.
        const secure_bytes_t key = generator.GetRawPrivateKey(path);
        EXPECT_EQ(EncodeHex(key), EncodeHex(root.getChild(path).privkey()));
        EXPECT_EQ(generator.GetRawPublicKey(path), root.getChild(path).pubkey());
    }

    // Hardened steps only: each normal one would first derive its parent's public key in full.
    std::string deepest = "0'";
    // Adds 254 steps to the first, which makes 255. The indexes run 0', 1', 2', 0' and so on.
    for (int depth = 1; depth < 255; ++depth)
        deepest += "/" + std::to_string(depth % 3) + "'";
    EXPECT_EQ(generator.GetRawPrivateKey(deepest), root.getChild(deepest).privkey());
    // BIP32 stores the depth in one byte, so 255 is the last valid level and a further step must
    // give nothing instead of wrapping to 0.
    EXPECT_TRUE(generator.GetRawPrivateKey(deepest + "/1'").empty()) << "a child of depth 256";
}

TEST(KeyGeneratorTest, OneInstancePerProcess)
{
    // Compares addresses, so two equal but separate objects would not pass.
    EXPECT_EQ(&KeyGenerator::Instance(), &KeyGenerator::Instance());
}

} // namespace key_generator_test
