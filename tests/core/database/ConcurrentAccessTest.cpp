#include "DatabaseFixture.h"

#include "database/DatabaseRowAccess.h"
#include "orderservice/Order.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace concurrent_access_test {

using kalvren::core::AddressHistory;
using kalvren::core::AddressHistoryEntry;
using kalvren::core::database::KalvrenDatabase;
using kalvren::core::database::ReadRows;
using kalvren::core::database::ReadTextRows;
using kalvren::core::database::SqlQuery;
using kalvren::core::database::TextRow;
using kalvren::orderservice::order::Order;
using kalvren::orderservice::order::Orders;

class ConcurrentAccessTest : public kalvren::test::DatabaseFixture {};

// The wallet's pool, the swap processor and the GUI thread all reach the database at once;
// every write must land and no operation may fail on a busy file.
TEST_F(ConcurrentAccessTest, ManyThreadsReadAndWriteWithoutLosingAnything)
{
    constexpr int kThreads = 8;
    constexpr int kOperations = 200;
    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            const KalvrenDatabase db;
            for (int i = 0; i < kOperations; ++i) {
                const std::string key = std::to_string(t) + "-" + std::to_string(i);
                bool done = false;
                switch (i % 4) {
                case 0: {
                    Order order;
                    order.id = key;
                    order.maker.id = "maker-" + std::to_string(t);
                    done = db.AddUpdateOrder(order);
                    break;
                }
                case 1: {
                    AddressHistoryEntry entry;
                    entry.tx_hash = key;
                    entry.currency_name = "BTC";
                    entry.from = std::vector<std::string> { "a" };
                    done = db.AddUpdateTransactionHistory(entry);
                    break;
                }
                case 2: {
                    std::optional<Orders> orders;
                    done = db.GetAllOrders(orders, "maker-" + std::to_string(t))
                        && orders && orders->size() == static_cast<std::size_t>(i / 4 + 1);
                    break;
                }
                default: {
                    std::optional<AddressHistoryEntry> entry;
                    const std::string written = std::to_string(t) + "-" + std::to_string(i - 2);
                    done = db.GetTransactionHistory(written, entry) && entry && entry->tx_hash == written;
                    break;
                }
                }
                if (!done)
                    ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(Count("orders"), kThreads * kOperations / 4);
    EXPECT_EQ(Count("transactions_history"), kThreads * kOperations / 4);
}

// Counts the threads that reached a point and lets each wait there until a number of them have:
// inside reads that exclude one another the wait runs into its deadline.
class ReadersInside {
public:
    // Whether `count` readers were inside at once before the deadline.
    bool EnterAndWaitFor(int count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++inside_;
        changed_.notify_all();
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return inside_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int inside_ = 0;
};

// The history page, the swap processor and the swap lists read the database at the same time
// as a wallet opens: none of their reads waits for another's to end. Each reader stays inside
// its read until all of them are inside theirs.
TEST_F(ConcurrentAccessTest, ReadsOfSeveralThreadsRunSideBySide)
{
    constexpr int kReaders = 4;
    AddressHistoryEntry entry;
    entry.tx_hash = "stored";
    entry.currency_name = "BTC";
    entry.from = std::vector<std::string> { "a" };
    ASSERT_TRUE(db_.AddUpdateTransactionHistory(entry));

    ReadersInside readers;
    std::atomic<int> overlapping { 0 };
    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < kReaders; ++t) {
        threads.emplace_back([t, &readers, &overlapping, &failures] {
            // Each is the thread's first operation, which opens its connection.
            int rows = 0;
            const auto inside = [&] {
                ++rows;
                if (readers.EnterAndWaitFor(kReaders))
                    ++overlapping;
            };
            // Half the readers read through the query layer, half the raw rows.
            const bool read = t % 2 == 0
                ? ReadRows("SELECT tx_hash FROM transactions_history;", nullptr, [&](const SqlQuery&) { inside(); })
                : ReadTextRows("SELECT tx_hash FROM transactions_history;", {}, [&](const TextRow&) { inside(); });
            if (!read || rows != 1)
                ++failures;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(overlapping.load(), kReaders);
}

// Reads that run side by side still never see a write half done, and a write made while
// others read keeps every row: each batch is one transaction, so a read sees whole batches.
TEST_F(ConcurrentAccessTest, ReadsBesideWritesSeeWholeBatchesAndNothingIsLost)
{
    constexpr int kReaders = 3;
    constexpr int kBatches = 40;
    constexpr int kBatchSize = 25;
    std::atomic<bool> writing { true };
    std::atomic<int> failures { 0 };
    std::atomic<int> reads { 0 };
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t) {
        readers.emplace_back([&] {
            std::size_t seen = 0;
            // At least one read after the last batch, so that every reader sees the whole.
            bool last = false;
            while (!last) {
                last = !writing;
                std::optional<AddressHistory> history;
                if (!KalvrenDatabase().GetAllTransactionHistory(history) || !history
                    || history->size() % kBatchSize != 0 || history->size() < seen)
                    ++failures;
                seen = history ? history->size() : seen;
                ++reads;
            }
            if (seen != static_cast<std::size_t>(kBatches * kBatchSize))
                ++failures;
        });
    }
    for (int batch = 0; batch < kBatches; ++batch) {
        AddressHistory history;
        for (int n = 0; n < kBatchSize; ++n) {
            AddressHistoryEntry entry;
            entry.tx_hash = std::to_string(batch) + "-" + std::to_string(n);
            entry.currency_name = "ETH";
            entry.from = std::vector<std::string> { "a" };
            history.push_back(entry);
        }
        EXPECT_TRUE(db_.AddUpdateTransactionHistory(history));
    }
    writing = false;
    for (std::thread& reader : readers)
        reader.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_GE(reads.load(), kReaders);
    EXPECT_EQ(Count("transactions_history"), kBatches * kBatchSize);
}

} // namespace concurrent_access_test
