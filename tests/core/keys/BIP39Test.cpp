#include "keys/BIP39.h"

#include "crypto/Hashes.h"
#include "crypto/Hex.h"
#include "crypto/OpenSSLRandomNumberGenerator.h"

#include <QFile>
#include <QProcess>

#include "support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace bip39_test {

using kalvren::BIP39;
using kalvren::crypto::DecodeHex;
using kalvren::crypto::EncodeHex;

constexpr auto English = BIP39::Language::English;

std::string Repeat(const std::string& word, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += (i ? " " : "") + word;
    return out;
}

using kalvren::test::ExpectThrowWithText;

TEST(BIP39Test, ShipsTheStandardEnglishList)
{
    QFile file(QStringLiteral(":/bip39/english.txt"));
    const auto& words = BIP39::ENGLISH_WORDLIST(); // makes the resources available
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    const auto digest = kalvren::crypto::Sha256(reinterpret_cast<const std::uint8_t*>(content.constData()),
        static_cast<std::size_t>(content.size()));
    EXPECT_EQ(EncodeHex(std::vector<std::uint8_t>(digest.begin(), digest.end())),
        "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");

    ASSERT_EQ(words.size(), 2048u);
    EXPECT_TRUE(std::is_sorted(words.begin(), words.end()));
    EXPECT_EQ(std::adjacent_find(words.begin(), words.end()), words.end());
    EXPECT_EQ(words.front(), "abandon");
    EXPECT_EQ(words.back(), "zoo");
    const auto [shortest, longest] = std::minmax_element(words.begin(), words.end(),
        [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    EXPECT_EQ(static_cast<int>(shortest->size()), BIP39::minWordLen());
    EXPECT_EQ(static_cast<int>(longest->size()), BIP39::maxWordLen());
}

// The English entropy/mnemonic pairs of the reference implementation's vectors.json.
TEST(BIP39Test, ConvertsPublishedVectorsBothWays)
{
    struct Case {
        const char* entropy;
        const char* mnemonic;
    };
    const Case cases[] = {
        { "00000000000000000000000000000000", "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about" },
        { "7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f", "legal winner thank year wave sausage worth useful legal winner thank yellow" },
        { "80808080808080808080808080808080", "letter advice cage absurd amount doctor acoustic avoid letter advice cage above" },
        { "ffffffffffffffffffffffffffffffff", "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong" },
        { "000000000000000000000000000000000000000000000000", "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon agent" },
        { "7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f", "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful legal will" },
        { "808080808080808080808080808080808080808080808080", "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount doctor acoustic avoid letter always" },
        { "ffffffffffffffffffffffffffffffffffffffffffffffff", "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo when" },
        { "0000000000000000000000000000000000000000000000000000000000000000", "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon art" },
        { "7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f", "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth title" },
        { "8080808080808080808080808080808080808080808080808080808080808080", "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount doctor acoustic bless" },
        { "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo vote" },
        { "9e885d952ad362caeb4efe34a8e91bd2", "ozone drill grab fiber curtain grace pudding thank cruise elder eight picnic" },
        { "6610b25967cdcca9d59875f5cb50b0ea75433311869e930b", "gravity machine north sort system female filter attitude volume fold club stay feature office ecology stable narrow fog" },
        { "68a79eaca2324873eacc50cb9c6eca8cc68ea5d936f98787c60c7ebc74e6ce7c", "hamster diagram private dutch cause delay private meat slide toddler razor book happy fancy gospel tennis maple dilemma loan word shrug inflict delay length" },
        { "c0ba5a8e914111210f2bd131f3d5e08d", "scheme spot photo card baby mountain device kick cradle pact join borrow" },
        { "6d9be1ee6ebd27a258115aad99b7317b9c8d28b6d76431c3", "horn tenant knee talent sponsor spell gate clip pulse soap slush warm silver nephew swap uncle crack brave" },
        { "9f6a2878b2520799a44ef18bc7df394e7061a224d2c33cd015b157d746869863", "panda eyebrow bullet gorilla call smoke muffin taste mesh discover soft ostrich alcohol speed nation flash devote level hobby quick inner drive ghost inside" },
        { "23db8160a31d3e0dca3688ed941adbf3", "cat swing flag economy stadium alone churn speed unique patch report train" },
        { "8197a4a47f0425faeaa69deebc05ca29c0a5b5cc76ceacc0", "light rule cinnamon wrap drastic word pride squirrel upgrade then income fatal apart sustain crack supply proud access" },
        { "066dca1a2bb7e8a1db2832148ce9933eea0f3ac9548d793112d9a95c9407efad", "all hour make first leader extend hole alien behind guard gospel lava path output census museum junior mass reopen famous sing advance salt reform" },
        { "f30f8c1da665478f49b001d94c5fc452", "vessel ladder alter error federal sibling chat ability sun glass valve picture" },
        { "c10ec20dc3cd9f652c7fac2f1230f7a3c828389a14392f05", "scissors invite lock maple supreme raw rapid void congress muscle digital elegant little brisk hair mango congress clump" },
        { "f585c11aec520db57dd353c69554b21a89b20fb0650966fa0a9d6f74fd989d8f", "void come effort suffer camp survey warrior heavy shoot primary clutch crush open amazing screen patrol group space point ten exist slush involve unfold" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BIP39::toWordlist(DecodeHex(c.entropy), English), c.mnemonic);
        EXPECT_EQ(EncodeHex(BIP39::fromWordlist(c.mnemonic, English)), c.entropy);
    }
}

// Debian's python3-mnemonic is an independent implementation of the same words.
TEST(BIP39Test, AgreesWithAnIndependentImplementation)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
        { QStringLiteral("-c"),
            QStringLiteral("import sys\nfrom mnemonic import Mnemonic\nm = Mnemonic('english')\n"
                           "for line in sys.stdin:\n    print(m.to_mnemonic(bytes.fromhex(line.strip())))\n") });
    if (!python.waitForStarted(10000))
        GTEST_SKIP() << "/usr/bin/python3 is not available";

    OpenSSLRandomNumberGenerator random;
    std::vector<std::vector<std::uint8_t>> entropies;
    for (int size : { 16, 20, 24, 28, 32 }) {
        for (int i = 0; i < 6; ++i)
            entropies.push_back(random.getRandomBytes(size));
    }
    for (const auto& entropy : entropies)
        python.write((EncodeHex(entropy) + "\n").c_str());
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished(30000));
    if (python.exitCode() != 0)
        GTEST_SKIP() << "python3-mnemonic is not installed: " << python.readAllStandardError().toStdString();

    const QList<QByteArray> lines = python.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(static_cast<std::size_t>(lines.size()), entropies.size());
    for (std::size_t i = 0; i < entropies.size(); ++i) {
        const std::string expected = lines[static_cast<int>(i)].toStdString();
        EXPECT_EQ(BIP39::toWordlist(entropies[i], English), expected);
        EXPECT_EQ(BIP39::fromWordlist(expected, English), entropies[i]);
    }
}

TEST(BIP39Test, AcceptsCaseAndRepeatedBlanks)
{
    const std::vector<std::uint8_t> entropy = DecodeHex("7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f");
    for (const char* text : {
             "LEGAL WINNER THANK YEAR WAVE SAUSAGE WORTH USEFUL LEGAL WINNER THANK YELLOW",
             "Legal wInner thank year wave sausage worth useful legal winner thank yelloW",
             "  legal winner   thank year wave sausage worth useful legal winner thank yellow  ",
         })
        EXPECT_EQ(BIP39::fromWordlist(text, English), entropy) << text;
}

TEST(BIP39Test, RefusesBadMnemonicsWithTheirOwnException)
{
    const std::string twelve = Repeat("abandon", 11) + " about";
    ExpectThrowWithText<BIP39::InvalidCharacterException>([&] { BIP39::fromWordlist("abandon\tabandon", English); }, "Invalid character.");
    ExpectThrowWithText<BIP39::InvalidCharacterException>([&] { BIP39::fromWordlist(Repeat("abandon", 11) + "\nabout", English); }, "Invalid character.");
    ExpectThrowWithText<BIP39::InvalidCharacterException>([&] { BIP39::fromWordlist("caf\xc3\xa9", English); }, "Invalid character.");
    ExpectThrowWithText<BIP39::InvalidCharacterException>([&] { BIP39::fromWordlist("ab1 zzzz", English); }, "Invalid character.");
    ExpectThrowWithText<BIP39::InvalidWordException>([&] { BIP39::fromWordlist("zzzz ab1", English); }, "Invalid word.");
    ExpectThrowWithText<BIP39::InvalidWordException>([&] { BIP39::fromWordlist(Repeat("abandon", 11) + " abou", English); }, "Invalid word.");
    ExpectThrowWithText<BIP39::InvalidChecksum>([&] { BIP39::fromWordlist(Repeat("abandon", 12), English); }, "Invalid checksum.");
    ExpectThrowWithText<BIP39::InvalidChecksum>([&] { BIP39::fromWordlist("zoo " + Repeat("abandon", 10) + " about", English); }, "Invalid checksum.");

    // Only the standard lengths restore a wallet: 12, 15, 18, 21 or 24 words.
    for (const std::string& text : { std::string(), std::string("   "), Repeat("abandon", 11), twelve + " abandon",
             std::string("abandon abandon ability"), Repeat("abandon", 26) + " adjust", Repeat("abandon", 27) })
        ExpectThrowWithText<BIP39::InvalidWordlistLength>([&] { BIP39::fromWordlist(text, English); }, "Invalid wordlist length.");

    try {
        BIP39::fromWordlist("abandon ABOUt9", English);
        ADD_FAILURE();
    } catch (const BIP39::InvalidCharacterException& e) {
        EXPECT_EQ(e.character(), '9');
    }
    try {
        BIP39::fromWordlist("Zzzz abandon", English);
        ADD_FAILURE();
    } catch (const BIP39::InvalidWordException& e) {
        EXPECT_EQ(e.word(), "zzzz");
    }
}

TEST(BIP39Test, RefusesEntropyOfNonStandardLength)
{
    const auto unsupported = static_cast<BIP39::Language>(1);
    struct Case {
        std::size_t size;
        const char* text;
    };
    const Case cases[] = {
        { 0, "kalvren::BIP39::toWordList() - data has invalid length." },
        { 4, "kalvren::BIP39::toWordList() - data has invalid length." },
        { 15, "kalvren::BIP39::toWordList() - data has invalid length." },
        { 17, "kalvren::BIP39::toWordList() - data has invalid length." },
        { 36, "kalvren::BIP39::toWordList() - data is too long." },
        { 1028, "kalvren::BIP39::toWordList() - data is too long." },
    };
    for (const auto& c : cases)
        ExpectThrowWithText<std::runtime_error>([&] { BIP39::toWordlist(std::vector<std::uint8_t>(c.size), English); }, c.text);

    ExpectThrowWithText<std::runtime_error>([&] { BIP39::toWordlist(std::vector<std::uint8_t>(16), unsupported); },
        "kalvren::BIP39::toWordList() - unsupported language.");
    ExpectThrowWithText<std::runtime_error>([&] { BIP39::fromWordlist(Repeat("abandon", 11) + " about", unsupported); },
        "kalvren::BIP39::fromWordList() - unsupported language.");
}

} // namespace bip39_test
