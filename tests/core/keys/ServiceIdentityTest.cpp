#include "keys/InstallationUuid.h"
#include "keys/ServiceIdentity.h"

#include "support/TestFiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace service_identity_test {

using kalvren::keys::IsPrivateIdentity;
using kalvren::keys::PublicIdentity;

TEST(ServiceIdentityTest, OnlyLongHexTextsArePrivateIdentities)
{
    struct Case {
        QString text;
        bool accepted;
    };
    const std::vector<Case> cases {
        { QString(32, QLatin1Char('a')), true },
        { QString(128, QLatin1Char('F')), true },
        { kalvren::keys::NewPrivateIdentity(), true },
        { QString(31, QLatin1Char('a')), false },
        { QString(129, QLatin1Char('a')), false },
        { QStringLiteral("{67c8770b-44f1-410a-ab9a-f9b5446f13ee}"), false },
        { QString(31, QLatin1Char('a')) + QLatin1Char('g'), false },
        { QString(32, QLatin1Char('a')) + QLatin1Char('\n'), false },
        { QString(), false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPrivateIdentity(c.text), c.accepted) << c.text.toStdString();
}

TEST(ServiceIdentityTest, PublicIdentityIsTheUuidOfTheHashsFirstBytes)
{
    // SHA-256 over the text's bytes, its first 16 bytes read as a uuid.
    EXPECT_EQ(PublicIdentity(QString(64, QLatin1Char('0'))), QUuid("{60e05bd1-b195-af2f-9411-2fa7197a5c88}"));
    EXPECT_EQ(PublicIdentity(QStringLiteral("00112233445566778899aabbccddeeff")),
        QUuid("{5947d7c3-3d78-3f94-b3b4-c1a96ebc8991}"));
    const QString secret = kalvren::keys::NewPrivateIdentity();
    EXPECT_EQ(secret.size(), 64);
    EXPECT_EQ(PublicIdentity(secret), PublicIdentity(secret));
    EXPECT_NE(PublicIdentity(secret), PublicIdentity(kalvren::keys::NewPrivateIdentity()));
}

TEST(ServiceIdentityTest, PrivateIdentityFileIsOwnerOnlyKeptAndReplacedWhenUnreadable)
{
    const QByteArray known(40, '7');
    struct Case {
        const char* name;
        std::optional<QByteArray> content;
        bool kept;
    };
    const std::vector<Case> cases {
        { "no file", std::nullopt, false },
        { "a private identity", known, true },
        { "with a line end", known + "\n", true },
        { "a uuid", QByteArray("{67c8770b-44f1-410a-ab9a-f9b5446f13ee}"), false },
        { "too short", QByteArray(16, '7'), false },
        { "empty", QByteArray(), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.path() + "/swaps.identity";
        if (c.content) {
            ASSERT_TRUE(kalvren::test::WriteFile(path, *c.content));
        }
        const auto first = kalvren::keys::LoadOrCreatePrivateIdentity(path);
        EXPECT_TRUE(first.stored);
        EXPECT_TRUE(IsPrivateIdentity(first.value));
        EXPECT_EQ(first.value == QString::fromLatin1(known), c.kept);
        if (!c.kept) {
            EXPECT_EQ(kalvren::test::ReadFile(path), first.value.toLatin1());
            EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
        }
        EXPECT_EQ(kalvren::keys::LoadOrCreatePrivateIdentity(path).value, first.value);
    }
}

} // namespace service_identity_test
