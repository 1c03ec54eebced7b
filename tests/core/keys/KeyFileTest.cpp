/*
 * Checks the password-protected wallet file from outside: what is saved, which passwords open it,
 * and what remains after a refusal or a failed write. The fixture points XDG_DATA_HOME at a
 * temporary directory, so KeyFile works on a file the test can read, replace and damage. KeyFile
 * hands an opened wallet to the process-wide KeyGenerator; the tests therefore put a different
 * wallet there first and look at its entropy afterwards. Old-form files are built with the openssl
 * tool, and tests that need them are skipped when it does not run.
 */
#include "keys/KeyFile.h"

#include "keys/BIP39.h"
#include "keys/KeyGenerator.h"
#include "keys/SegwitAddr.h"
#include "support/FileSizeLimit.h"
#include "support/TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace key_file_test {

using kalvren::KeyGenerator;
using kalvren::test::FileSizeLimit;
using PasswordChange = KeyFile::PasswordChange;

// The start of a current-form file up to the scrypt parameters. Tests compare only this much,
// since the rest depends on the wallet and password.
const QByteArray CURRENT_FORM_PREFIX = "kalvren-keys:2:scrypt:32768:8:1:";
// First mainnet address of the wallet whose entropy is 16 zero bytes, used to show that an old
// file still leads to the same addresses.
const char* const ZERO_WALLET_ADDRESS = "bc1q7uzz40wrt78mh0zuk6etgrxvum36qcwmtkjh73";

void WriteAll(const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(kalvren::test::WriteFile(path, bytes)) << path.toStdString();
}

// Copies the bytes, so the result stays valid after the source is gone. It lets wallet entropy be
// compared with QByteArray values.
QByteArray Bytes(const secure_bytes_t& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

// The key file's first form, built with the openssl tool: hex SHA-256 of the entropy, ":",
// AES-256-CBC without padding under key SHA-256(password) and IV key[i] ^ key[16 + i], cut to
// the entropy's length.
QByteArray OldFormKeyFile(const QByteArray& entropy, const QString& password)
{
    // The digest is 32 bytes long, which gives the AES-256 key directly and lets the loop below
    // fold its two halves into the 16-byte IV.
    const QByteArray key = QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256);
    QByteArray iv(16, 0);
    for (int i = 0; i < 16; ++i)
        iv[i] = static_cast<char>(key[i] ^ key[16 + i]);
    QByteArray padded = entropy;
    // With -nopad openssl accepts whole blocks only. An entropy of 20 bytes gets 12 zero bytes;
    // one of 16 or 32 gets none, because the outer remainder turns 16 into 0.
    padded.append((16 - entropy.size() % 16) % 16, '\0');

    QProcess openssl;
    // Passing -K and -iv in hex makes openssl use them as they are instead of deriving a key from
    // a passphrase.
    openssl.start("openssl",
        { "enc", "-aes-256-cbc", "-nopad", "-K", QString::fromLatin1(key.toHex()), "-iv", QString::fromLatin1(iv.toHex()) });
    // An empty result means the tool could not be run or failed; callers test for it before
    // relying on the file.
    if (!openssl.waitForStarted())
        return {};
    openssl.write(padded);
    // openssl reads until end of input, so without closing the channel it would not finish.
    openssl.closeWriteChannel();
    if (!openssl.waitForFinished() || openssl.exitCode() != 0)
        return {};
    // For 20 bytes of entropy the tool returns 32 bytes and 20 are kept. The second block is then
    // incomplete and cannot be decrypted, a case the damaged-file test uses.
    const QByteArray cipher = openssl.readAllStandardOutput().left(entropy.size());
    return QCryptographicHash::hash(entropy, QCryptographicHash::Sha256).toHex() + ":" + cipher;
}

// Every test gets a data directory of its own.
class KeyFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        // Made in advance so that tests can write a key file directly, without a save creating the
        // directory first.
        ASSERT_TRUE(QDir().mkpath(m_home.path() + "/Travoske/Ridad"));
        // Must be read before the next line overwrites it; TearDown puts this value back.
        m_previousHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", m_home.path().toUtf8());
    }
    void TearDown() override { qputenv("XDG_DATA_HOME", m_previousHome); }

    QString KeyFilePath() const { return m_home.path() + "/Travoske/Ridad/swaps.keys"; }
    QByteArray KeyFileBytes() const { return kalvren::test::ReadFile(KeyFilePath()); }
    // Lists hidden files too, so that a leftover temporary file shows up whatever its name.
    QStringList DataDirectoryEntries() const
    {
        return QDir(m_home.path() + "/Travoske/Ridad").entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    static KeyGenerator& Generator() { return KeyGenerator::Instance(); }
    // Returns a copy, so a value taken before an operation can be compared with the generator's
    // state after it.
    static secure_bytes_t HeldEntropy() { return Generator().GetPrivateData().entropy; }
    // Puts another wallet into the generator, so that an opening visibly replaces it.
    static void HoldOtherWallet() { ASSERT_TRUE(Generator().InitRawEntropy(secure_bytes_t(16, 0x55))); }

    QTemporaryDir m_home;
    QByteArray m_previousHome;
};

TEST_F(KeyFileTest, SavedWalletOpensOnlyWithItsPassword)
{
    EXPECT_FALSE(KeyFile::isKeyFileExists());
    EXPECT_FALSE(KeyFile::LoadKeyFile("anything"));
    // With no file there is no password to accept, and the result is the same as for a wrong one.
    EXPECT_EQ(KeyFile::ChangePassword("new", "anything"), PasswordChange::OldPasswordRefused);

    ASSERT_TRUE(KeyFile::SaveNewKeyFile("correct horse", true));
    EXPECT_EQ(KeyFile::GetKalvrenKeyFileName(), KeyFilePath());
    EXPECT_TRUE(KeyFile::isKeyFileExists());
    const secure_bytes_t saved = HeldEntropy();
    const std::string words = Generator().GetPrivateData().mnemonic;
    // 16 bytes of entropy, the size behind a twelve-word mnemonic.
    ASSERT_EQ(saved.size(), 16u);

    const QByteArray file = KeyFileBytes();
    EXPECT_TRUE(file.startsWith(CURRENT_FORM_PREFIX)) << file.toStdString();
    // The first form began with this hash, readable without the password. The current form must
    // not carry it.
    EXPECT_FALSE(file.contains(QCryptographicHash::hash(Bytes(saved), QCryptographicHash::Sha256).toHex()));
    EXPECT_FALSE(file.contains(Bytes(saved).toHex()));
    EXPECT_EQ(kalvren::test::FileMode(KeyFilePath()), 0600u);

    HoldOtherWallet();
    const secure_bytes_t other = HeldEntropy();
    // Near misses: a trailing space, another case, nothing, and one letter short. Passwords must
    // be compared exactly, without trimming or case folding. The loop variable is a value because
    // the list holds plain literals.
    for (const QString wrong : { "correct horse ", "Correct horse", "", "correct hors" }) {
        EXPECT_FALSE(KeyFile::LoadKeyFile(wrong)) << wrong.toStdString();
        EXPECT_EQ(HeldEntropy(), other);
    }
    // The decryption alone, which may run off the GUI thread, leaves the generator as it was.
    const std::optional<secure_bytes_t> decrypted = KeyFile::DecryptKeyFile("correct horse");
    ASSERT_TRUE(decrypted);
    EXPECT_EQ(*decrypted, saved);
    EXPECT_FALSE(KeyFile::DecryptKeyFile("Correct horse"));
    EXPECT_EQ(HeldEntropy(), other);
    ASSERT_TRUE(KeyFile::LoadKeyFile("correct horse"));
    EXPECT_EQ(HeldEntropy(), saved);
    EXPECT_EQ(Generator().GetPrivateData().mnemonic, words);
    EXPECT_EQ(KeyFileBytes(), file) << "opening a current file must not rewrite it";
}

TEST_F(KeyFileTest, ChangedPasswordReplacesTheOldOne)
{
    ASSERT_TRUE(KeyFile::SaveNewKeyFile("old password", true));
    const secure_bytes_t saved = HeldEntropy();
    // The bytes from before the change serve twice: a refused change must leave them, a successful
    // one must replace them.
    const QByteArray before = KeyFileBytes();

    EXPECT_EQ(KeyFile::ChangePassword("new password", "wrong password"), PasswordChange::OldPasswordRefused);
    EXPECT_EQ(KeyFileBytes(), before);

    HoldOtherWallet();
    // The generator holds a wallet unrelated to the file, so a password change that loaded the
    // decrypted entropy into it would be noticed.
    const secure_bytes_t other = HeldEntropy();
    ASSERT_EQ(KeyFile::ChangePassword("new password", "old password"), PasswordChange::Changed);
    EXPECT_EQ(HeldEntropy(), other) << "changing the password does not touch the key generator";
    EXPECT_NE(KeyFileBytes(), before);
    EXPECT_EQ(kalvren::test::FileMode(KeyFilePath()), 0600u);

    EXPECT_FALSE(KeyFile::LoadKeyFile("old password"));
    ASSERT_TRUE(KeyFile::LoadKeyFile("new password"));
    EXPECT_EQ(HeldEntropy(), saved);
}

TEST_F(KeyFileTest, SavesWithoutOverwriteLeaveAnExistingWalletAlone)
{
    // Without overwrite a save still succeeds as long as no file exists.
    ASSERT_TRUE(KeyFile::SaveNewKeyFile("pw", false));
    const QByteArray before = KeyFileBytes();
    const secure_bytes_t held = HeldEntropy();
    // A valid mnemonic of another wallet, so the refusal below can only come from the existing
    // file and not from the words.
    const std::string words = kalvren::BIP39::toWordlist(secure_bytes_t(16, 7), kalvren::BIP39::Language::English);

    EXPECT_FALSE(KeyFile::SaveNewKeyFile("pw", false));
    EXPECT_FALSE(KeyFile::SaveRestoredKeyFile("pw", QString::fromStdString(words), false));
    EXPECT_FALSE(KeyFile::CreateKeyFile(false));
    // Passing true does not replace an existing wallet here: the call reports success, and the
    // file and the held entropy stay as they were.
    EXPECT_TRUE(KeyFile::CreateKeyFile(true));
    EXPECT_EQ(KeyFileBytes(), before);
    EXPECT_EQ(HeldEntropy(), held);
}

// Entropy of every restorable length is kept whole (the first form cut 20, 24 and 28 bytes).
TEST_F(KeyFileTest, RestoredWalletOfEveryStandardLengthRoundTrips)
{
    for (const std::size_t size : { 16u, 20u, 24u, 28u, 32u }) {
        // These sizes correspond to 12, 15, 18, 21 and 24 words.
        SCOPED_TRACE(size);
        secure_bytes_t entropy(size);
        // Gives a different value at each position, 0xA5, 0x80, 0xEF and so on, so that a cut or
        // shifted entropy cannot compare equal.
        for (std::size_t i = 0; i < size; ++i)
            entropy[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 37));
        const std::string words = kalvren::BIP39::toWordlist(entropy, kalvren::BIP39::Language::English);
        // Overwrite is needed from the second round on, when the previous round's file is still
        // there.
        ASSERT_TRUE(KeyFile::SaveRestoredKeyFile("pw", QString::fromStdString(words), true));
        HoldOtherWallet();
        ASSERT_TRUE(KeyFile::LoadKeyFile("pw"));
        EXPECT_EQ(HeldEntropy(), entropy);
    }
}

TEST_F(KeyFileTest, RefusedMnemonicSavesNothing)
{
    ASSERT_TRUE(KeyFile::SaveNewKeyFile("pw", true));
    const QByteArray before = KeyFileBytes();
    const secure_bytes_t held = HeldEntropy();
    // The first mnemonic is too short. The second has twelve listed words but a wrong checksum,
    // since eleven times "abandon" needs "about" at the end. The third has a non-ASCII letter in
    // its last word.
    for (const QString& words : { QString("abandon abandon abandon"), QString("abandon abandon abandon abandon abandon "
                                                                              "abandon abandon abandon abandon abandon abandon abandon"),
             QString("abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon äbout") }) {
        // Overwriting is allowed, so only the words can be the reason for refusal.
        EXPECT_FALSE(KeyFile::SaveRestoredKeyFile("pw", words, true)) << words.toStdString();
        EXPECT_EQ(KeyFileBytes(), before);
        EXPECT_EQ(HeldEntropy(), held);
    }
}

struct OldFormCase {
    const char* name;
    QByteArray entropy;
    QString password;
};

TEST_F(KeyFileTest, OldFormFileOpensAndIsRewrittenInTheCurrentForm)
{
    // The rows cover both entropy lengths that fill whole AES blocks, a password whose UTF-8 bytes
    // differ from its characters, and an empty password.
    const std::vector<OldFormCase> cases = {
        { "zero wallet", QByteArray(16, '\0'), "secret" },
        { "24 words, non-ASCII password", QByteArray(32, '\x80'), QString::fromUtf8("pässwörd ключ") },
        { "empty password", QByteArray::fromHex("0123456789abcdef0123456789abcdef"), "" },
    };
    for (const OldFormCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray oldForm = OldFormKeyFile(c.entropy, c.password);
        if (oldForm.isEmpty())
            GTEST_SKIP() << "the openssl tool is not available";
        // 64 hex digits and the colon make 65, so the file has 81 bytes for 16 bytes of entropy
        // and 97 for 32.
        ASSERT_EQ(oldForm.size(), 65 + c.entropy.size());
        WriteAll(KeyFilePath(), oldForm);

        HoldOtherWallet();
        // Appending a letter gives a wrong password for the empty one as well.
        EXPECT_FALSE(KeyFile::LoadKeyFile(c.password + "x"));
        EXPECT_EQ(KeyFileBytes(), oldForm) << "a refused opening must not touch the file";

        // One successful opening does two things: it hands the wallet to the generator and
        // replaces the file with the current form under the same password.
        ASSERT_TRUE(KeyFile::LoadKeyFile(c.password));
        EXPECT_EQ(Bytes(HeldEntropy()), c.entropy);
        const QByteArray rewritten = KeyFileBytes();
        EXPECT_TRUE(rewritten.startsWith(CURRENT_FORM_PREFIX));
        EXPECT_EQ(kalvren::test::FileMode(KeyFilePath()), 0600u);

        // The second half repeats the check on the rewritten file, which must refuse and accept
        // the same passwords and, being current already, must not be written again.
        HoldOtherWallet();
        EXPECT_FALSE(KeyFile::LoadKeyFile(c.password + "x"));
        ASSERT_TRUE(KeyFile::LoadKeyFile(c.password));
        EXPECT_EQ(Bytes(HeldEntropy()), c.entropy);
        EXPECT_EQ(KeyFileBytes(), rewritten);
    }
    // The first form's wallet keeps its addresses.
    WriteAll(KeyFilePath(), OldFormKeyFile(QByteArray(16, '\0'), "secret"));
    ASSERT_TRUE(KeyFile::LoadKeyFile("secret"));
    // Encodes the key hash as a version 0 witness address with the mainnet prefix "bc", then
    // compares it with the known one.
    EXPECT_EQ(segwit_addr::encode("bc", 0, Generator().GetPublicKeyHash("/84'/0'/0'/0/0")), ZERO_WALLET_ADDRESS);
}

TEST_F(KeyFileTest, OldFormFileTakesANewPassword)
{
    const QByteArray oldForm = OldFormKeyFile(QByteArray(16, '\x11'), "old");
    if (oldForm.isEmpty())
        GTEST_SKIP() << "the openssl tool is not available";
    WriteAll(KeyFilePath(), oldForm);
    EXPECT_EQ(KeyFile::ChangePassword("new", "wrong"), PasswordChange::OldPasswordRefused);
    EXPECT_EQ(KeyFileBytes(), oldForm);
    // The change works on an old-form file without opening it first, and writes the result in the
    // current form.
    ASSERT_EQ(KeyFile::ChangePassword("new", "old"), PasswordChange::Changed);
    EXPECT_TRUE(KeyFileBytes().startsWith(CURRENT_FORM_PREFIX));
    EXPECT_FALSE(KeyFile::LoadKeyFile("old"));
    ASSERT_TRUE(KeyFile::LoadKeyFile("new"));
    EXPECT_EQ(Bytes(HeldEntropy()), QByteArray(16, '\x11'));
}

// Damaged files are refused, never read past their end and never altered.
TEST_F(KeyFileTest, DamagedFilesAreRefusedAndLeftAlone)
{
    ASSERT_TRUE(KeyFile::SaveNewKeyFile("pw", true));
    const QByteArray current = KeyFileBytes();
    const QByteArray oldForm = OldFormKeyFile(QByteArray(16, '\x22'), "pw");
    if (oldForm.isEmpty())
        GTEST_SKIP() << "the openssl tool is not available";
    QByteArray flippedTag = current;
    // Picks a character that surely differs from the present one: "0" becomes "1", anything else
    // becomes "0".
    flippedTag[flippedTag.size() - 1] = flippedTag.back() == '0' ? '1' : '0';
    QByteArray cheaperCost = current;
    // Both numbers have five digits, so the length stays right and only the stated cost no longer
    // fits the encrypted data.
    cheaperCost.replace("scrypt:32768:", "scrypt:16384:");
    // The 81 letters have the length of an old-form file for 16 bytes but no colon. The larger
    // cost is 32 times the usual one, and scrypt's memory use grows with it. That row replaces
    // text in a copy, because replace changes the array it is called on.
    const std::vector<std::pair<const char*, QByteArray>> damaged = {
        { "empty", QByteArray() },
        { "no separator", QByteArray(81, 'a') },
        { "current form with a line end", current + "\n" },
        { "current form cut short", current.left(current.size() - 2) },
        { "current form with a changed tag", flippedTag },
        { "current form with changed cost", cheaperCost },
        { "current form asking for too much memory", QByteArray(current).replace("scrypt:32768:", "scrypt:1048576:") },
        { "old form with a line end", oldForm + "\n" },
        { "old form cut to a partial block", OldFormKeyFile(QByteArray(20, '\x33'), "pw") },
        { "old form with upper-case hash", oldForm.left(64).toUpper() + oldForm.mid(64) },
    };
    for (const auto& [name, bytes] : damaged) {
        SCOPED_TRACE(name);
        WriteAll(KeyFilePath(), bytes);
        HoldOtherWallet();
        const secure_bytes_t other = HeldEntropy();
        EXPECT_FALSE(KeyFile::LoadKeyFile("pw"));
        // Damage has no result of its own here: a file that cannot be decrypted counts as a
        // refused old password.
        EXPECT_EQ(KeyFile::ChangePassword("new", "pw"), PasswordChange::OldPasswordRefused);
        EXPECT_EQ(KeyFileBytes(), bytes);
        EXPECT_EQ(HeldEntropy(), other);
    }
}

// A write that cannot complete must report failure and keep the only copy of the wallet.
TEST_F(KeyFileTest, FailedWriteKeepsThePreviousFileIntact)
{
    const std::string words = kalvren::BIP39::toWordlist(secure_bytes_t(16, 9), kalvren::BIP39::Language::English);
    // Each entry reports success as true, so one loop can require failure from three different
    // ways of writing. The new and restored wallets must also not stay in the generator once their
    // write has failed.
    const std::vector<std::pair<const char*, std::function<bool()>>> writes = {
        { "new wallet", [] { return KeyFile::SaveNewKeyFile("other", true); } },
        { "restored wallet", [&] { return KeyFile::SaveRestoredKeyFile("other", QString::fromStdString(words), true); } },
        { "password change", [] { return KeyFile::ChangePassword("other", "pw") == PasswordChange::Changed; } },
    };
    ASSERT_TRUE(KeyFile::SaveNewKeyFile("pw", true));
    const secure_bytes_t saved = HeldEntropy();
    const QByteArray before = KeyFileBytes();
    // Taken while only the good file exists, as the reference for spotting leftovers.
    const QStringList entries = DataDirectoryEntries();
    for (const auto& [name, write] : writes) {
        SCOPED_TRACE(name);
        {
            // A limit of 16 is below even the 32 characters of the current form's prefix, so no
            // complete key file fits. The inner block ends the limit before the file is checked
            // and loaded again.
            const FileSizeLimit full(16);
            EXPECT_FALSE(write());
        }
        EXPECT_EQ(KeyFileBytes(), before);
        EXPECT_EQ(DataDirectoryEntries(), entries) << "no temporary file may be left behind";
        EXPECT_EQ(HeldEntropy(), saved) << "the key generator keeps the wallet the file holds";
        HoldOtherWallet();
        // Proves that the kept file still opens, and puts the saved wallet back for the next
        // round's check of the generator.
        ASSERT_TRUE(KeyFile::LoadKeyFile("pw"));
        EXPECT_EQ(HeldEntropy(), saved);
    }
}

// The user must learn whether the old password was wrong or the disk refused the new file: the
// two need different remedies, and neither may cost the wallet.
TEST_F(KeyFileTest, FailedWriteIsToldApartFromAWrongOldPassword)
{
    ASSERT_TRUE(KeyFile::SaveNewKeyFile("old password", true));
    const QByteArray before = KeyFileBytes();
    {
        const FileSizeLimit full(16);
        // The wrong password must be reported even though writing is impossible too, so the
        // password has to be checked before the write is tried.
        EXPECT_EQ(KeyFile::ChangePassword("new password", "wrong password"), PasswordChange::OldPasswordRefused);
        EXPECT_EQ(KeyFile::ChangePassword("new password", "old password"), PasswordChange::WriteFailed);
    }
    EXPECT_EQ(KeyFileBytes(), before);
    EXPECT_FALSE(KeyFile::LoadKeyFile("new password"));
    ASSERT_TRUE(KeyFile::LoadKeyFile("old password"));
    // The same call succeeds once the limit is gone: the failed attempt left nothing that blocks a
    // retry.
    EXPECT_EQ(KeyFile::ChangePassword("new password", "old password"), PasswordChange::Changed);
    EXPECT_TRUE(KeyFile::LoadKeyFile("new password"));
}

TEST_F(KeyFileTest, OldFormFileThatCannotBeRewrittenStillOpens)
{
    const QByteArray oldForm = OldFormKeyFile(QByteArray(16, '\x44'), "pw");
    if (oldForm.isEmpty())
        GTEST_SKIP() << "the openssl tool is not available";
    WriteAll(KeyFilePath(), oldForm);
    HoldOtherWallet();
    {
        const FileSizeLimit full(16);
        // Opening succeeds although the rewrite fails, since the decrypted wallet is good and the
        // old file is still there.
        EXPECT_TRUE(KeyFile::LoadKeyFile("pw"));
    }
    EXPECT_EQ(Bytes(HeldEntropy()), QByteArray(16, '\x44'));
    EXPECT_EQ(KeyFileBytes(), oldForm);
    // The conversion is tried again at the next opening, and now completes.
    ASSERT_TRUE(KeyFile::LoadKeyFile("pw"));
    EXPECT_TRUE(KeyFileBytes().startsWith(CURRENT_FORM_PREFIX));
}

TEST_F(KeyFileTest, DataDirectoryThatCannotBeCreatedFailsTheSave)
{
    const QString blocker = m_home.path() + "/blocker";
    WriteAll(blocker, "a regular file");
    // The data root is now a regular file, so no directory can be created beneath it. TearDown
    // still restores the value that SetUp recorded.
    qputenv("XDG_DATA_HOME", blocker.toUtf8());
    EXPECT_FALSE(KeyFile::SaveNewKeyFile("pw", true));
    EXPECT_FALSE(KeyFile::isKeyFileExists());
    EXPECT_EQ(kalvren::test::ReadFile(blocker), QByteArray("a regular file"));
}

// The one test of the process-wide identity: its cache lasts for the whole test program.
TEST_F(KeyFileTest, InstallationUuidIsCreatedOnceAndKept)
{
    // The first call writes the file into this test's directory. If an earlier test had asked for
    // the uuid, the cached value would have been stored in that test's directory and the read
    // below would find nothing.
    const QUuid uuid = KeyFile::GetKalvrenUuid();
    EXPECT_FALSE(uuid.isNull());
    EXPECT_EQ(KeyFile::GetKalvrenUuid(), uuid);
    EXPECT_EQ(KeyFile::GetKalvrenUuidFileName(), m_home.path() + "/Travoske/Ridad/swaps.uuid");
    const QByteArray stored = kalvren::test::ReadFile(KeyFile::GetKalvrenUuidFileName());
    // 32 hex digits, four hyphens and two braces.
    EXPECT_EQ(stored.size(), 38);
    EXPECT_EQ(stored, uuid.toString().toLatin1());
    EXPECT_EQ(KeyFile::GetKalvrenUuidString(), uuid.toString());
    EXPECT_EQ(KeyFile::GetKalvrenUuidStdString(), stored.toStdString());
}

} // namespace key_file_test
