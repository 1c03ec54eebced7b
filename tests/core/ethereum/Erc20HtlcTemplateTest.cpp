/*
 * Fills the token HTLC templates with fixed terms, checks where each term lands in the hex code,
 * and reads the terms back from it. The tests work on strings alone and run no contract. Hashes
 * pin the two template texts, and the fixed offsets below hold only for those texts. All cases
 * start from the same Terms and token, and the failure cases spoil a single thing at a time, so
 * the cause of a refusal is known.
 */
#include "ethereum/Erc20HtlcTemplate.h"

#include "accounts/aleth/CommonData.h"
#include "crypto/Hashes.h"
#include "support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace erc20_htlc_template_test {

using kalvren::core::api::HtlcConstructionData;
using kalvren::ethereum::ERC20HtlcContractTemplate;
using kalvren::ethereum::FillErc20HtlcTemplate;
using kalvren::ethereum::FirstERC20HtlcContractTemplate;
using kalvren::ethereum::HtlcForm;
using kalvren::ethereum::ReadErc20HtlcTerms;
using kalvren::test::ExpectThrowWithText;

// 2 + 60 + 2 = 64 digits, 32 bytes. The ends differ from the middle, so a shift by one digit
// shows, and the capitals show that the case is kept.
const std::string kSecretHash = "ab" + std::string(60, '3') + "CD";
// Eight digits, the four bytes of the lock time.
const std::string kLockTime = "5f5e10ff";
// 40 digits, 20 bytes, like the refund address below; their different patterns reveal a swap of
// the two.
const std::string kRedeem = "11" + std::string(36, 'a') + "22";
const std::string kRefund = "33" + std::string(36, 'B') + "44";
// 58 zeros and six digits make 64: 0x0f4240 is 1000000, padded to a full 32-byte word.
const std::string kAmount = std::string(58, '0') + "0f4240";
const std::string kToken = "0xe78a0f7e598cc8b0bb87894b0f60dd2a88d6a8ab";

HtlcConstructionData Terms()
{
    // The refund address comes before the redeem address. Both have the same width, so swapping
    // them would pass the format checks.
    return HtlcConstructionData(kRefund, kRedeem, kLockTime, kSecretHash, kAmount);
}

std::string Sha256Hex(const char* text)
{
    // Hashes the characters of the template up to the terminating zero, not the bytes its hex
    // digits stand for.
    const auto digest = kalvren::crypto::Sha256(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
    return dev::toHex(digest.begin(), digest.end());
}

TEST(Erc20HtlcTemplateTest, TemplatesAreTheOnesPeersFill)
{
    // Any change to a single character makes our contracts differ from the peer's, or from the
    // ones that swaps stored before the current form hold.
    EXPECT_EQ(Sha256Hex(ERC20HtlcContractTemplate), "f51b875336a4de893ac9a59620e84bbd000da40d1e1c4c520c3b4635594ff011");
    EXPECT_EQ(Sha256Hex(FirstERC20HtlcContractTemplate),
        "6322e4d0c9b99e007ba5e9ba14904f527f25f771bbfcc008c3abb49f2454cbe0");
}

// Positions and sizes count hex characters, two to a byte. The fields up to the refund address sit
// at the same place in both forms; the amount and the token start 8 characters later in the first
// form.
TEST(Erc20HtlcTemplateTest, FieldsOfEachFormLandAtTheirPushesInTheirOwnCase)
{
    const struct {
        const char* name;
        HtlcForm form;
        // 30 characters of creation code and the runtime code: 30 + 2 * 447 = 924, and 30 + 2 *
        // 396 = 822 for the first form.
        std::size_t size;
        // Copies the runtime code from offset 0x0f to memory and returns it. The length appears
        // twice and must match the runtime: 0x1bf is 447, 0x18c is 396.
        const char* creation;
        // Where the two fields that differ between the forms start, and the code after the token.
        std::size_t amountAt;
        std::size_t tokenAt;
        // The token's 40 digits end here: 750 + 40 = 790 and 758 + 40 = 798.
        std::size_t tailAt;
        const char* tail;
    } forms[] = {
        // The transfer gets all the gas; its success and its answer decide whether the contract pays.
        { "pays once", HtlcForm::PaysOnce, 924, "6101bf61000f6000396101bf6000f3", 658, 750, 790,
            "5af13d15606051600114601f3d111617166101ba577f7472616e736665724661696c6564000000000000000000000000000000000000"
            "60005260206000fd5b602051ff" },
        { "first", HtlcForm::First, 822, "61018c61000f60003961018c6000f3", 666, 758, 798, "620186a05a03f150602051ff" },
    };
    for (const auto& each : forms) {
        SCOPED_TRACE(each.name);
        const std::string code = FillErc20HtlcTemplate(Terms(), kToken, each.form);
        // Stops here on a wrong size, since substr throws for a start beyond the end.
        ASSERT_EQ(code.size(), each.size);
        EXPECT_EQ(code.find(' '), std::string::npos);
        EXPECT_EQ(code.substr(0, 30), each.creation);
        // Each field as given, behind a push that carries exactly its width.
        const struct {
            std::size_t at;
            std::string text;
            // The EVM's push opcodes run from 0x60 for one byte, so the width is the opcode less
            // 0x5f: 0x7f pushes 32 bytes, 0x73 pushes 20 and 0x63 pushes 4. A field of another
            // width would make the EVM read code as data or data as code.
            const char* push;
        } fields[] = {
            { 106, kSecretHash, "7f" },
            { 278, kLockTime, "63" },
            { 458, kRedeem, "73" },
            { 592, kRefund, "73" },
            { each.amountAt, kAmount, "7f" },
            { each.tokenAt, kToken.substr(2), "73" },
        };
        for (const auto& field : fields) {
            EXPECT_EQ(code.substr(field.at, field.text.size()), field.text) << "at " << field.at;
            EXPECT_EQ(code.substr(field.at - 2, 2), field.push) << "before " << field.at;
        }
        // Taken to the end of the code, so nothing may follow the tail either.
        EXPECT_EQ(code.substr(each.tailAt), each.tail);
        // A token address held without "0x" fills the same code.
        EXPECT_EQ(FillErc20HtlcTemplate(Terms(), kToken.substr(2), each.form), code);
    }
    EXPECT_EQ(FillErc20HtlcTemplate(Terms(), kToken), FillErc20HtlcTemplate(Terms(), kToken, HtlcForm::PaysOnce))
        << "new contracts pay once";
}

TEST(Erc20HtlcTemplateTest, MalformedTermsAreRefusedBeforeAnythingIsFilled)
{
    struct Case {
        const char* name;
        // Changes either the terms or the token in place and leaves the other as it was.
        std::function<void(HtlcConstructionData&, std::string&)> spoil;
        const char* error;
    };
    // Several cases keep the right length, so only a check of the characters can catch them: the
    // blank in the hash, "5f5e1%1f" with its 8 characters, the 'g', and the amount whose first two
    // zeros become "0x".
    const Case cases[] = {
        { "short hash", [](auto& d, auto&) { d.secret_hash.chop(1); }, "Invalid HTLC construction data: secret_hash" },
        { "long hash", [](auto& d, auto&) { d.secret_hash += "0"; }, "Invalid HTLC construction data: secret_hash" },
        { "hash with a blank", [](auto& d, auto&) { d.secret_hash[10] = ' '; }, "Invalid HTLC construction data: secret_hash" },
        { "lock time of 7", [](auto& d, auto&) { d.lock_time = "5f5e10f"; }, "Invalid HTLC construction data: lock_time" },
        { "lock time with %1", [](auto& d, auto&) { d.lock_time = "5f5e1%1f"; }, "Invalid HTLC construction data: lock_time" },
        { "redeem with 0x", [](auto& d, auto&) { d.redeem_address = "0x" + d.redeem_address; },
            "Invalid HTLC construction data: redeem_address" },
        { "redeem not hex", [](auto& d, auto&) { d.redeem_address[0] = 'g'; }, "Invalid HTLC construction data: redeem_address" },
        { "refund of 39", [](auto& d, auto&) { d.refund_address.chop(1); }, "Invalid HTLC construction data: refund_address" },
        { "empty refund", [](auto& d, auto&) { d.refund_address.clear(); }, "Invalid HTLC construction data: refund_address" },
        { "decimal amount", [](auto& d, auto&) { d.amount = QString("12.5"); }, "Invalid HTLC construction data: amount" },
        { "amount with 0x", [](auto& d, auto&) { d.amount = "0x" + d.amount->mid(2); }, "Invalid HTLC construction data: amount" },
        { "token with 0X", [](auto&, auto& token) { token[1] = 'X'; }, "Invalid HTLC construction data: token_address" },
        { "short token", [](auto&, auto& token) { token.pop_back(); }, "Invalid HTLC construction data: token_address" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Fresh copies for each case, so one case's damage does not reach the next.
        HtlcConstructionData data = Terms();
        std::string token = kToken;
        test.spoil(data, token);
        ExpectThrowWithText<std::runtime_error>([&] { FillErc20HtlcTemplate(data, token); }, test.error);
    }
}

TEST(Erc20HtlcTemplateTest, TermsWithoutAnAmountGiveNoCode)
{
    HtlcConstructionData data = Terms();
    data.amount.reset();
    // An absent amount fails differently from a malformed one: std::bad_optional_access is not a
    // std::runtime_error, so a handler for the latter does not catch it.
    EXPECT_THROW(FillErc20HtlcTemplate(data, kToken), std::bad_optional_access);
}

TEST(Erc20HtlcTemplateTest, TermsReadBackOnlyFromTheTemplates)
{
    for (const HtlcForm form : { HtlcForm::PaysOnce, HtlcForm::First }) {
        const std::string filled = FillErc20HtlcTemplate(Terms(), kToken, form);
        // The creation code is read with either prefix or none, and the result is the same.
        for (const std::string& given : { filled, "0x" + filled, "0X" + filled }) {
            const auto terms = ReadErc20HtlcTerms(given);
            ASSERT_TRUE(terms.has_value());
            EXPECT_EQ(terms->data, Terms());
            // The code holds the token without "0x"; reading puts the prefix back.
            EXPECT_EQ(terms->tokenAddress, kToken);
            EXPECT_EQ(terms->form, form);
        }
        const auto deployed = kalvren::ethereum::ReadDeployedErc20HtlcTerms("0x" + filled.substr(30));
        ASSERT_TRUE(deployed.has_value());
        EXPECT_EQ(deployed->form, form);
    }

    const std::string code = FillErc20HtlcTemplate(Terms(), kToken);

    std::string otherByte = code;
    // Turns the leading 6101bf into 6191bf.
    otherByte[2] = '9'; // the creation code's own bytes, not a field
    std::string badField = code;
    // Position 106 is the first digit of the secret hash, and 'z' is no hex digit.
    badField[106] = 'z';
    // One form's runtime behind the other's creation code copies out the wrong length.
    const std::string mixed = FillErc20HtlcTemplate(Terms(), kToken, HtlcForm::First).substr(0, 30) + code.substr(30);
    // The first two are one character short and one too long. The next three keep the full 924, so
    // their content has to give them away.
    for (const std::string& given : { code.substr(1), code + "0", otherByte, badField, mixed, std::string() })
        EXPECT_FALSE(ReadErc20HtlcTerms(given).has_value()) << given;

    // A deployed contract holds the code behind the 15 bytes of creation code.
    const auto deployed = kalvren::ethereum::ReadDeployedErc20HtlcTerms("0x" + code.substr(30));
    ASSERT_TRUE(deployed.has_value());
    EXPECT_EQ(deployed->data, Terms());
    // A node answers "0x" for an address that holds no code, as after the contract has paid out.
    EXPECT_FALSE(kalvren::ethereum::ReadDeployedErc20HtlcTerms("0x").has_value());
    // The whole creation code is not what the chain stores: its first 15 bytes must be gone.
    EXPECT_FALSE(kalvren::ethereum::ReadDeployedErc20HtlcTerms(code).has_value());
}

} // namespace erc20_htlc_template_test
