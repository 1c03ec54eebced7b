#include "DatabaseFixture.h"

#include "orderservice/Order.h"

#include <atomic>
#include <thread>

namespace concurrent_access_test {

using kalvren::core::AddressHistory;
using kalvren::core::AddressHistoryEntry;
using kalvren::core::database::KalvrenDatabase;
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

} // namespace concurrent_access_test
