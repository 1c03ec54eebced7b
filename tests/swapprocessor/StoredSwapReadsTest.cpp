#include "swapprocessor/StoredSwapReads.h"

#include "swapprocessor/SwapProcessorFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace stored_swap_reads_test {

using namespace std::chrono_literals;
using kalvren::peertopeer::Swap;
using kalvren::swapprocessor::StoredSwapReads;
using kalvren::swapprocessor::StoredSwapsRead;
using Ids = std::vector<std::string>;

class StoredSwapReadsTest : public kalvren::test::SwapProcessorFixture {
protected:
    // Where a read stands: it has read the database and waits for the test to let it end.
    struct Gate {
        std::promise<void> read;
        std::promise<void> opened;
        std::shared_future<void> open = opened.get_future().share();
        void Open()
        {
            try {
                opened.set_value();
            } catch (const std::future_error&) {
            }
        }
    };

    void TearDown() override
    {
        // No read may hold the pool past the test, whatever ended it.
        for (const auto& gate : gates_)
            gate->Open();
        pool_.wait_until_idle();
    }

    // A reader of this installation's swaps that holds its result until `gate` opens.
    StoredSwapReads::Reader Gated(const std::shared_ptr<Gate>& gate)
    {
        gates_.push_back(gate);
        return [gate, own = Own()] {
            StoredSwapsRead found = ReadNow(own);
            gate->read.set_value();
            gate->open.wait();
            return found;
        };
    }

    static StoredSwapsRead ReadNow(const std::string& own)
    {
        std::optional<std::vector<Swap>> stored;
        StoredSwapsRead found;
        found.whole = kalvren::core::database::KalvrenDatabase().GetAllSwaps(stored, own);
        if (stored)
            found.swaps = std::make_shared<const std::vector<Swap>>(std::move(*stored));
        return found;
    }

    StoredSwapReads::Reader Direct() const
    {
        return [own = Own()] { return ReadNow(own); };
    }

    static bool ReadDone(Gate& gate) { return gate.read.get_future().wait_for(10s) == std::future_status::ready; }

    static Ids IdsOf(const std::shared_future<StoredSwapsRead>& read)
    {
        Ids ids;
        EXPECT_EQ(read.wait_for(10s), std::future_status::ready);
        for (const Swap& swap : *read.get().swaps)
            ids.push_back(swap.id);
        return ids;
    }

    // Whether two asks got one read.
    static bool Same(const std::shared_future<StoredSwapsRead>& left, const std::shared_future<StoredSwapsRead>& right)
    {
        return &left.get() == &right.get();
    }

    std::vector<std::shared_ptr<Gate>> gates_;
};

// A read that has taken in the database is shared by asks made before any later store, not by
// one made after it, which would miss that swap; once it has ended, it is shared by none.
TEST_F(StoredSwapReadsTest, AReadUnderWayIsSharedOnlyUntilASwapIsStoredAfterItBegan)
{
    Store(OwnSwap("first", Swap::Role::Taker));
    StoredSwapReads reads(pool_);
    const auto gate = std::make_shared<Gate>();
    const std::shared_future<StoredSwapsRead> underWay = reads.Read(Gated(gate));
    ASSERT_TRUE(ReadDone(*gate));

    const std::shared_future<StoredSwapsRead> beforeTheStore = reads.Read(Direct());
    EXPECT_TRUE(reads.Shareable());
    Store(OwnSwap("later", Swap::Role::Maker));
    EXPECT_FALSE(reads.Shareable());
    const std::shared_future<StoredSwapsRead> afterTheStore = reads.Read(Direct());
    gate->Open();

    EXPECT_EQ(IdsOf(underWay), (Ids { "first" }));
    EXPECT_TRUE(Same(beforeTheStore, underWay));
    EXPECT_EQ(IdsOf(afterTheStore), (Ids { "first", "later" }));
    EXPECT_FALSE(Same(afterTheStore, underWay));

    ASSERT_EQ(afterTheStore.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(reads.Shareable()) << "an ended read is shared by none";
    const std::shared_future<StoredSwapsRead> anew = reads.Read(Direct());
    EXPECT_FALSE(Same(anew, afterTheStore));
    EXPECT_EQ(IdsOf(anew), (Ids { "first", "later" }));
}

// A read queued but not begun takes in whatever is stored before it begins: it is shared across
// a store.
TEST_F(StoredSwapReadsTest, AQueuedReadIsSharedAcrossAStoreAndHoldsIt)
{
    Store(OwnSwap("first", Swap::Role::Taker));
    StoredSwapReads reads(pool_);
    const auto held = std::make_shared<Gate>();
    gates_.push_back(held);
    pool_.submit([held] { held->open.wait(); });
    const std::shared_future<StoredSwapsRead> queued = reads.Read(Direct());
    Store(OwnSwap("later", Swap::Role::Maker));
    EXPECT_TRUE(reads.Shareable());
    const std::shared_future<StoredSwapsRead> afterTheStore = reads.Read(Direct());
    held->Open();

    EXPECT_TRUE(Same(afterTheStore, queued));
    EXPECT_EQ(IdsOf(afterTheStore), (Ids { "first", "later" }));
}

} // namespace stored_swap_reads_test
