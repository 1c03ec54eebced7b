#include "cache/GlobalCache.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <thread>
#include <vector>

namespace global_cache_test {

using kalvren::core::cache::GlobalCache;

TEST(GlobalCacheTest, KeysJoinPartsWithoutTrailingSeparator)
{
    EXPECT_EQ(GlobalCache::FixKey(GlobalCache::MakeKey("Account", "BTC", "Balance")), "Account::BTC::Balance");
    struct Case {
        const char* key;
        const char* fixed;
    };
    for (const auto& c : { Case { "a::b::", "a::b" }, Case { "a::::", "a::" }, Case { "a::b", "a::b" },
             Case { ":", ":" }, Case { "::", "" }, Case { "", "" } })
        EXPECT_EQ(GlobalCache::FixKey(c.key), c.fixed) << c.key;
    EXPECT_NE(GlobalCache::FixKey(GlobalCache::MakeKey("Account::", "BTC")),
        GlobalCache::FixKey(GlobalCache::MakeKey("Account", "BTC")));
}

TEST(GlobalCacheTest, StoresDeepCopiesAndKeepsTheLastWrite)
{
    EXPECT_FALSE(GlobalCache::GetValue("Test", "Missing").isValid());

    QVariant written = QStringList { "a" };
    GlobalCache::SetValue(written, "Test", "List");
    written = QStringList { "changed" };
    QVariant read = GlobalCache::GetValue("Test", "List");
    EXPECT_EQ(read.toStringList(), QStringList { "a" });
    read = QStringList { "also changed" };
    EXPECT_EQ(GlobalCache::GetValue("Test", "List").toStringList(), QStringList { "a" });

    GlobalCache::SetValue(QVariant(2), "Test", "List");
    EXPECT_EQ(GlobalCache::GetValue("Test", "List").toInt(), 2);
    EXPECT_TRUE(GlobalCache::ContainsImpl("Test::List"));
}

TEST(GlobalCacheTest, ManyThreadsReadAndWrite)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string own = "Thread" + std::to_string(t);
            for (int i = 0; i < kRounds; ++i) {
                GlobalCache::SetValue(QVariant(QString::number(i)), "Test", own.c_str());
                GlobalCache::SetValue(QVariant(i), "Test", "Shared");
                const QVariant mine = GlobalCache::GetValue("Test", own.c_str());
                ASSERT_EQ(mine.toString().toInt(), i);
                ASSERT_TRUE(GlobalCache::GetValue("Test", "Shared").isValid());
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        const std::string own = "Thread" + std::to_string(t);
        EXPECT_EQ(GlobalCache::GetValue("Test", own.c_str()).toString(), QString::number(kRounds - 1));
    }
}

} // namespace global_cache_test
