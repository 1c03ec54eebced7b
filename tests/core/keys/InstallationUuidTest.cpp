/*
 * Checks how an installation's uuid is read from its file, or made and stored when the file gives
 * none. The tests call LoadOrCreateInstallationUuid on a path in a temporary directory, then
 * compare the returned uuid and stored flag with what is left on disk. A readable uuid leaves the
 * file untouched, while unusable content is moved aside and a fresh uuid takes its place. Where
 * nothing can be written, the caller still gets a uuid, with stored false.
 */
#include "keys/InstallationUuid.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace installation_uuid_test {

using kalvren::keys::LoadOrCreateInstallationUuid;

const QString KNOWN = "{67c8770b-44f1-410a-ab9a-f9b5446f13ee}";

// Returns void because ASSERT_TRUE can only be used in a function without a result.
void WriteAll(const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(kalvren::test::WriteFile(path, bytes)) << path.toStdString();
}

struct UuidFileCase {
    const char* name;
    // Nothing: no file.
    std::optional<QByteArray> content;
    // Whether the file's uuid is kept; otherwise a new one replaces it.
    bool kept;
};

TEST(InstallationUuidTest, FileGivesTheSameNonNullUuidAtEveryRun)
{
    // The uuid has to start the first line: text after it is ignored, but a line end before it
    // makes the file unreadable. The zero byte replaces the character at index 5, so the length
    // stays 38 and only the content is wrong.
    const std::vector<UuidFileCase> cases = {
        { "no file", std::nullopt, false },
        { "braced uuid", KNOWN.toLatin1(), true },
        { "uuid with a line end", KNOWN.toLatin1() + "\n", true },
        { "uuid followed by text and lines", KNOWN.toLatin1() + " written by hand\nsecond line\n", true },
        { "empty file", QByteArray(), false },
        { "text", QByteArray("not a uuid\n"), false },
        { "null uuid", QByteArray("{00000000-0000-0000-0000-000000000000}"), false },
        { "uuid on the second line", "\n" + KNOWN.toLatin1(), false },
        { "zero byte inside the uuid", KNOWN.toLatin1().replace(5, 1, QByteArray(1, '\0')), false },
    };
    for (const UuidFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.path() + "/swaps.uuid";
        if (c.content)
            WriteAll(path, *c.content);

        const auto first = LoadOrCreateInstallationUuid(path);
        EXPECT_FALSE(first.uuid.isNull());
        EXPECT_TRUE(first.stored);
        if (c.kept) {
            EXPECT_EQ(first.uuid, QUuid(KNOWN));
            EXPECT_EQ(kalvren::test::ReadFile(path), *c.content) << "a readable file is never rewritten";
        } else {
            EXPECT_NE(first.uuid, QUuid(KNOWN));
            // Exact equality: the new file holds the braced text alone, without a line end.
            EXPECT_EQ(kalvren::test::ReadFile(path), first.uuid.toString().toLatin1());
            EXPECT_EQ(kalvren::test::FileMode(path), 0600u);
        }
        const QStringList asides = QDir(dir.path()).entryList({ "swaps.uuid.unreadable-*" }, QDir::Files);
        // Only content that was present and refused leaves a copy aside; the "no file" row has
        // nothing to keep.
        if (c.content && !c.kept) {
            ASSERT_EQ(asides.size(), 1) << "the unreadable file is kept aside";
            EXPECT_EQ(kalvren::test::ReadFile(dir.path() + "/" + asides.front()), *c.content);
        } else {
            EXPECT_TRUE(asides.isEmpty());
        }

        // A later run reads what the first one left.
        const auto second = LoadOrCreateInstallationUuid(path);
        EXPECT_EQ(second.uuid, first.uuid);
        EXPECT_TRUE(second.stored);
    }
}

TEST(InstallationUuidTest, DirectoryInPlaceOfTheFileIsMovedAside)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/swaps.uuid";
    ASSERT_TRUE(QDir().mkpath(path));
    const auto first = LoadOrCreateInstallationUuid(path);
    EXPECT_FALSE(first.uuid.isNull());
    EXPECT_TRUE(first.stored);
    EXPECT_EQ(LoadOrCreateInstallationUuid(path).uuid, first.uuid);
    // The name pattern also keeps "." and ".." out of the count.
    EXPECT_EQ(QDir(dir.path()).entryList({ "swaps.uuid.unreadable-*" }, QDir::Dirs).size(), 1);
}

TEST(InstallationUuidTest, RepeatedDamageKeepsEveryUnreadableFile)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/swaps.uuid";
    for (const QByteArray damage : { "first", "second", "third" }) {
        // Overwrites the uuid stored by the previous round, so three rounds need three different
        // names aside.
        WriteAll(path, damage);
        EXPECT_FALSE(LoadOrCreateInstallationUuid(path).uuid.isNull());
    }
    EXPECT_EQ(QDir(dir.path()).entryList({ "swaps.uuid.unreadable-*" }, QDir::Files).size(), 3);
}

TEST(InstallationUuidTest, UuidThatCannotBeStoredIsReportedAndStillNotNull)
{
    QTemporaryDir dir;
    const QString blocker = dir.path() + "/blocker";
    WriteAll(blocker, "a regular file");
    // The parent of this path is a regular file, so the uuid file can be neither read nor created
    // there.
    const auto result = LoadOrCreateInstallationUuid(blocker + "/swaps.uuid");
    EXPECT_FALSE(result.uuid.isNull());
    EXPECT_FALSE(result.stored);
    EXPECT_EQ(kalvren::test::ReadFile(blocker), QByteArray("a regular file"));
}

} // namespace installation_uuid_test
