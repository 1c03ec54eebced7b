#include "bitcoin/Script.h"
#include "crypto/Hex.h"

#include <gtest/gtest.h>

namespace script_test {

using namespace kalvren::bitcoin;
using Bytes = std::vector<std::uint8_t>;

std::string Hex(const Bytes& bytes) { return kalvren::crypto::EncodeHex(bytes); }

TEST(ScriptTest, PushesUseTheShortestOperation)
{
    struct Case {
        Bytes data;
        std::string operation; // the opcode, with its length bytes; the data follows unless it is a small number
        bool dataFollows;
    };
    const Case cases[] = {
        { {}, "00", false },
        { { 0x00 }, "01", true },
        { { 0x01 }, "51", false },
        { { 0x10 }, "60", false },
        { { 0x11 }, "01", true },
        { { 0x81 }, "4f", false },
        { Bytes(75, 0xaa), "4b", true },
        { Bytes(76, 0xaa), "4c4c", true },
        { Bytes(255, 0xaa), "4cff", true },
        { Bytes(256, 0xaa), "4d0001", true },
        { Bytes(65536, 0xaa), "4e00000100", true },
    };
    for (const auto& c : cases) {
        const std::string expected = c.operation + (c.dataFollows ? Hex(c.data) : "");
        EXPECT_EQ(Hex(Script().AddPush(c.data).GetBytes()), expected) << c.data.size() << " bytes";
    }
}

TEST(ScriptTest, StandardPatterns)
{
    kalvren::crypto::Hash160 h160;
    h160.fill(0x11);
    kalvren::crypto::Hash256 h256;
    h256.fill(0x22);
    const Bytes key(33, 0x02);
    const std::string k = Hex(key);
    const std::string h20(40, '1'), h32(64, '2');
    EXPECT_EQ(Hex(Script::PayKeyHash(h160).GetBytes()), "76a914" + h20 + "88ac");
    EXPECT_EQ(Hex(Script::PayScriptHash(h160).GetBytes()), "a914" + h20 + "87");
    EXPECT_EQ(Hex(Script::PayWitnessKeyHash(h160).GetBytes()), "0014" + h20);
    EXPECT_EQ(Hex(Script::PayWitnessScriptHash(h256).GetBytes()), "0020" + h32);
    EXPECT_EQ(Hex(Script::PayPublicKey(key).GetBytes()), "21" + k + "ac");
    EXPECT_EQ(Hex(Script::PayMultisig(1, { key }).GetBytes()), "5121" + k + "51ae");
    EXPECT_THROW(Script::PayMultisig(2, { key }), std::out_of_range);
    EXPECT_THROW(Script::PayMultisig(0, { key }), std::out_of_range);
    EXPECT_EQ(Hex(Script::PayWitnessKeyHash(h160).Serialize(true)), "160014" + h20);
}

} // namespace script_test
