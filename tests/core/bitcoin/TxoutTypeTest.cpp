#include "bitcoin/TxoutType.h"

#include <gtest/gtest.h>

namespace txout_type_test {

TEST(TxoutTypeTest, TextsRoundTrip)
{
    const std::pair<TxoutType, const char*> cases[] = {
        { TxoutType::NONSTANDARD, "nonstandard" },
        { TxoutType::PUBKEY, "pubkey" },
        { TxoutType::PUBKEYHASH, "pubkeyhash" },
        { TxoutType::SCRIPTHASH, "scripthash" },
        { TxoutType::MULTISIG, "multisig" },
        { TxoutType::NULL_DATA, "null_data" },
        { TxoutType::WITNESS_V0_SCRIPTHASH, "witness_v0_scripthash" },
        { TxoutType::WITNESS_V0_KEYHASH, "witness_v0_keyhash" },
        { TxoutType::WITNESS_V1_TAPROOT, "witness_v1_taproot" },
        { TxoutType::WITNESS_UNKNOWN, "witness_unknown" },
    };
    for (const auto& [type, text] : cases) {
        EXPECT_EQ(to_string(type), text);
        EXPECT_EQ(from_string(text), type) << text;
    }
}

TEST(TxoutTypeTest, UnknownValuesAndTexts)
{
    EXPECT_EQ(to_string(static_cast<TxoutType>(10)), "nonstandard");
    EXPECT_EQ(to_string(static_cast<TxoutType>(-1)), "nonstandard");
    for (const char* text : { "", "Pubkey", "witness_v0_keyhash ", "p2wpkh" })
        EXPECT_EQ(from_string(text), TxoutType::WITNESS_UNKNOWN) << text;
}

} // namespace txout_type_test
