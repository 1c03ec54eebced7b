/*
 * Checks ERC-20 call data in both directions: a built transfer or balance query must equal a
 * selector followed by 32-byte words, and transfer input must read back as receiver and amount or
 * be refused. The expected text is assembled here from plain hex digits.
 */
#include "accounts/Erc20CallData.h"

#include "accounts/aleth/CommonData.h"
#include "accounts/aleth/Keys.h"

#include <gtest/gtest.h>

#include <string>

namespace erc20_call_data_test {

namespace calls = kalvren::erc20calls;

const std::string kOne = std::string(39, '0') + "1";
const std::string kMixed = "Ab" + std::string(36, 'c') + "dE";

// Left-pads to one 32-byte word; more than 64 digits would wrap the unsigned subtraction.
std::string Word(const std::string& digits) { return std::string(64 - digits.size(), '0') + digits; }

TEST(Erc20CallDataTest, TransferAndBalanceOfAreSelectorAndWords)
{
    const dev::bytes one = calls::Transfer(dev::toAddress(kOne), 1);
    EXPECT_EQ(dev::toHex(one.begin(), one.end()), "a9059cbb" + Word("1") + Word("1"));
    const dev::bytes wide = calls::Transfer(dev::toAddress("0x" + kMixed), uint256_t("0x0100"));
    EXPECT_EQ(dev::toHex(wide.begin(), wide.end()), "a9059cbb" + Word("ab" + std::string(36, 'c') + "de") + Word("0100"));
    EXPECT_EQ(wide.size(), 68u);

    const std::string balanceOf = calls::BalanceOf(dev::toAddress(kOne));
    EXPECT_EQ(balanceOf, "0x70a08231" + std::string(24, '0') + kOne);
    // This one is text: 2 for the prefix, 8 selector digits and 64 for the word make 74.
    EXPECT_EQ(balanceOf.size(), 74u);
}

TEST(Erc20CallDataTest, OnlyAWellFormedTransferReadsBack)
{
    const std::string transfer = "a9059cbb" + Word(kMixed) + Word("f4240");
    // The prefix is optional, and the case of prefix, selector and address digits does not matter.
    for (const std::string& input : { "0x" + transfer, "0X" + transfer, transfer, "0xA9059CBB" + transfer.substr(8) }) {
        const auto call = calls::ReadTransfer(input);
        ASSERT_TRUE(call.has_value()) << input;
        EXPECT_EQ(call->to, dev::toAddress(kMixed));
        EXPECT_EQ(call->amount, 1000000);
    }

    struct Case {
        const char* name;
        std::string input;
    };
    // The approve input differs in its selector alone, the dirty word sets a digit in the 12
    // padding bytes before the address, and the non-hex input keeps all 136 digits, so its length
    // cannot be the reason for refusal.
    const Case refused[] = {
        { "approve of the same shape", "0x095ea7b3" + Word(kMixed) + Word("f4240") },
        { "transferFrom", "0x23b872dd" + Word(kOne) + Word(kMixed) + Word("1") },
        { "dirty address word", "0xa9059cbb1" + Word(kMixed).substr(1) + Word("1") },
        { "one digit short", "0x" + transfer.substr(1) },
        { "one byte long", "0x" + transfer + "00" },
        { "not hex", "0x" + transfer.substr(0, 135) + "g" },
        { "empty", "" },
    };
    for (const Case& test : refused)
        EXPECT_FALSE(calls::ReadTransfer(test.input).has_value()) << test.name;
}

} // namespace erc20_call_data_test
