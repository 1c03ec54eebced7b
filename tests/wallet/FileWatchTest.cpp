#include "wallet/FileWatch.h"

#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <chrono>
#include <functional>

namespace file_watch_test {

using kalvren::test::SpinUntil;
using kalvren::wallet::FileWatch;
using namespace std::chrono_literals;

void WriteInPlace(const QString& name, const QByteArray& content)
{
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(content), content.size());
}

void Replace(const QString& name, const QByteArray& content)
{
    QSaveFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    ASSERT_TRUE(file.commit());
}

// Each way an editor saves is seen, the next save too: the watch follows the name to the file put
// in the old one's place, and through its removal to the new one. A burst of writes is one change.
TEST(FileWatchTest, EverySaveIsSeenWhateverTheEditorDidToTheFile)
{
    QTemporaryDir folder;
    const QString name = QDir(folder.path()).filePath(QStringLiteral("config.json"));
    WriteInPlace(name, "{}");
    FileWatch watch(name);
    int changes = 0;
    QObject::connect(&watch, &FileWatch::Changed, [&] { ++changes; });

    const struct {
        const char* what;
        std::function<void()> save;
    } saves[] = {
        { "written in place", [&] { WriteInPlace(name, "{\"a\": 1}"); } },
        { "replaced", [&] { Replace(name, "{\"a\": 2}"); } },
        { "written in place after its replacement", [&] { WriteInPlace(name, "{\"a\": 3}"); } },
        { "removed", [&] { ASSERT_TRUE(QFile::remove(name)); } },
        { "made anew", [&] { WriteInPlace(name, "{\"a\": 4}"); } },
        { "written in place after its return", [&] { WriteInPlace(name, "{\"a\": 5}"); } },
    };
    for (const auto& save : saves) {
        SCOPED_TRACE(save.what);
        const int before = changes;
        save.save();
        ASSERT_TRUE(SpinUntil([&] { return changes > before; }, 10s));
    }

    const int before = changes;
    for (const char* content : { "{\"b\": 1}", "{\"b\": 2}", "{\"b\": 3}" })
        WriteInPlace(name, content);
    ASSERT_TRUE(SpinUntil([&] { return changes > before; }, 10s));
    WriteInPlace(name, "{\"b\": 4}");
    ASSERT_TRUE(SpinUntil([&] { return changes > before + 1; }, 10s));
    EXPECT_EQ(changes, before + 2) << "three writes at once are one change";
}

} // namespace file_watch_test
