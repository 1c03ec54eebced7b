/*
 * Checks the fixed-size byte arrays that hold hashes, addresses and secrets, and the cropping of
 * byte views. The inputs are short literals whose results can be worked out by hand, so each
 * expectation pins one rule, such as exact input length, big-endian order or zero counting as
 * unset. The tests share no state and may run in any order.
 */
#include "accounts/aleth/Address.h"
#include "accounts/aleth/CommonData.h"
#include "accounts/aleth/SecureFixedHash.h"

#include <gtest/gtest.h>

#include <new>

namespace fixed_hash_test {

using dev::bytes;
using dev::FixedHash;

TEST(FixedHashTest, TakesBytesOnlyOfItsExactSize)
{
    EXPECT_FALSE(FixedHash<20>());
    // A wrong length gives a hash that tests false: three bytes are not padded to four, and five
    // are not cut down.
    EXPECT_FALSE(FixedHash<4>(bytes { 1, 2, 3 }));
    EXPECT_FALSE(FixedHash<4>(bytes { 1, 2, 3, 4, 5 }));
    FixedHash<4> const hash(bytes { 1, 2, 3, 4 });
    EXPECT_TRUE(hash);
    EXPECT_EQ(hash.asBytes(), (bytes { 1, 2, 3, 4 }));
}

TEST(FixedHashTest, OrdersAsBigEndianNumbers)
{
    // As numbers these are 255 and 256. A comparison starting from the last byte would see 0xff
    // against 0x00 and order them the other way round.
    FixedHash<2> const small(bytes { 0x00, 0xff });
    FixedHash<2> const large(bytes { 0x01, 0x00 });
    EXPECT_TRUE(small < large);
    EXPECT_FALSE(large < small);
    EXPECT_FALSE(small < small);
    EXPECT_NE(small, large);
    EXPECT_EQ(small, FixedHash<2>(bytes { 0x00, 0xff }));
}

TEST(FixedHashTest, ConvertsToAndFromU256BigEndian)
{
    // The 32 bytes are all different, so a swapped or shifted byte shows up. The leading 0x01 must
    // land at index 0.
    dev::u256 const number("0x0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20");
    FixedHash<32> const hash(number);
    EXPECT_EQ(hash[0], 0x01);
    EXPECT_EQ(hash[31], 0x20);
    EXPECT_EQ(static_cast<dev::u256>(hash), number);
    dev::u256 const max = ~dev::u256(0);
    EXPECT_EQ(static_cast<dev::u256>(FixedHash<32>(max)), max);
    EXPECT_EQ(FixedHash<32>(dev::u256(1))[31], 1);
}

TEST(FixedHashTest, AddressConstants)
{
    EXPECT_FALSE(dev::ZeroAddress);
    EXPECT_EQ(dev::toHex(dev::MaxAddress.begin(), dev::MaxAddress.end()), std::string(40, 'f'));
    EXPECT_EQ(dev::toHex(dev::SystemAddress.begin(), dev::SystemAddress.end(), "0x"), "0x" + std::string(38, 'f') + "fe");
    EXPECT_TRUE(dev::SystemAddress < dev::MaxAddress);
    dev::eth::Address const same = dev::MaxAddress;
    EXPECT_EQ(same, dev::MaxAddress);
}

TEST(FixedHashTest, SecretCountsAsSetWhenAnyByteIsNonZero)
{
    EXPECT_FALSE(dev::SecureFixedHash<32>());
    EXPECT_FALSE(dev::SecureFixedHash<32>(bytes(32, 0)));
    // The one set byte is the last, so a check that stopped early would miss it.
    bytes secret(32, 0);
    secret[31] = 1;
    EXPECT_TRUE(dev::SecureFixedHash<32>(secret));
}

TEST(FixedHashTest, SecretWipesItsStorageWhenDestroyed)
{
    // The test owns this memory, so it can still look at the bytes once the object in it has been
    // destroyed by hand.
    alignas(dev::SecureFixedHash<32>) unsigned char storage[sizeof(dev::SecureFixedHash<32>)];
    auto* secret = new (storage) dev::SecureFixedHash<32>(bytes(32, 0xa5));
    // The loop below proves a wipe only if the secret lies inside the object itself and not in a
    // separate allocation.
    ASSERT_EQ(static_cast<void const*>(secret->data()), static_cast<void const*>(storage));
    ASSERT_EQ(storage[0], 0xa5);
    secret->~SecureFixedHash();
    for (unsigned char value : storage)
        EXPECT_EQ(value, 0);
}

TEST(FixedHashTest, CroppingOutOfRangeGivesTheNullView)
{
    bytes const data { 1, 2, 3, 4 };
    dev::bytesConstRef const view(data);
    struct Case {
        std::size_t begin;
        std::size_t count;
        bool null;
        std::size_t size;
    };
    // A begin equal to the size is still in range and gives an empty view that is not null; one
    // further gives null. A count of npos means up to the end. A count that runs past the end is
    // refused, not shortened. In the last row begin + count would wrap round to a small sum, so a
    // plain check of that sum would accept it.
    Case const cases[] = {
        { 1, 2, false, 2 },
        { 0, 4, false, 4 },
        { 4, 0, false, 0 },
        { 2, dev::bytesConstRef::npos, false, 2 },
        { 4, dev::bytesConstRef::npos, false, 0 },
        { 5, 0, true, 0 },
        { 3, 2, true, 0 },
        { 0, 5, true, 0 },
        { 5, dev::bytesConstRef::npos, true, 0 },
        { dev::bytesConstRef::npos - 1, 3, true, 0 },
    };
    for (auto const& c : cases) {
        auto const cropped = view.cropped(c.begin, c.count);
        EXPECT_EQ(cropped.data() == nullptr, c.null) << c.begin << "," << c.count;
        EXPECT_EQ(cropped.size(), c.size) << c.begin << "," << c.count;
        if (!c.null) {
            // The pointer shows that a crop points into the original bytes and does not copy them.
            EXPECT_EQ(cropped.data(), data.data() + c.begin);
        }
    }
    EXPECT_EQ(dev::bytesConstRef().cropped(0, 0).data(), nullptr);
}

} // namespace fixed_hash_test
