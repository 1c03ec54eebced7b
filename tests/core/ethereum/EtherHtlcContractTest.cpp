#include "ethereum/EtherHtlcContract.h"
#include "ethereum/HtlcTemplate.h"

#include "support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ether_htlc_contract_test {

using kalvren::core::api::HtlcConstructionData;
using kalvren::ethereum::DeployedEtherHtlcFormOf;
using kalvren::ethereum::EtherHtlcContractLayout;
using kalvren::ethereum::EtherHtlcFormOf;
using kalvren::ethereum::FirstEtherHtlcContractLayout;
using kalvren::ethereum::HtlcForm;
using kalvren::ethereum::FillEtherHtlcContract;
using kalvren::ethereum::FillHtlcTemplate;
using kalvren::ethereum::ReadEtherHtlcContractTerms;
using kalvren::test::ExpectThrowWithText;

// SHA-256 of the bytes 01 02 … 20.
const std::string kSecretHash = "ae216c2ef5247a3782c135efa279a3e4cdc61094270f5d2be58c6204b7a612c9";
const std::string kLockTime = "5f5e1000";
const std::string kRedeemAddress(40, '1');
const std::string kRefundAddress(40, '2');

// The code both parties must arrive at for the terms above, byte for byte: the form swaps agree
// on now, and the first form, which swaps stored before it still hold.
const std::string kFilledCode
    = "61015b61000f60003961015b6000f3361561007957602036141561004f57602060006000376020602160206000600060026048f17f"
      "ae216c2ef5247a3782c135efa279a3e4cdc61094270f5d2be58c6204b7a612c9"
      "60215114166100ae575b7f696e76616c69645365637265740000000000000000000000000000000000000060005260206000fd5b4263"
      "5f5e1000"
      "106100ee577f746f6f4561726c7900000000000000000000000000000000000000000000000060005260206000fd5b7f72656465656d6564"
      "00000000000000000000000000000000000000000000000060206000a173"
      "1111111111111111111111111111111111111111"
      "61012a565b7f726566756e64656400000000000000000000000000000000000000000000000060006000a173"
      "2222222222222222222222222222222222222222"
      "5b47610159577f6e6f7468696e67546f506179000000000000000000000000000000000000000060005260206000fd5bff";
const std::string kFirstFilledCode
    = "61012861000f6000396101286000f3361561007957602036141561004f57602060006000376020602160206000600060026048f17f"
      "ae216c2ef5247a3782c135efa279a3e4cdc61094270f5d2be58c6204b7a612c9"
      "60215114166100ae575b7f696e76616c69645365637265740000000000000000000000000000000000000060005260206000fd5b4263"
      "5f5e1000"
      "106100eb577f746f6f4561726c7900000000000000000000000000000000000000000000000060005260206000fd5b7f72656465656d6564"
      "00000000000000000000000000000000000000000000000060206000a173"
      "1111111111111111111111111111111111111111"
      "ff5b7f726566756e64656400000000000000000000000000000000000000000000000060006000a173"
      "2222222222222222222222222222222222222222"
      "ff";

HtlcConstructionData Terms()
{
    return HtlcConstructionData(kRefundAddress, kRedeemAddress, kLockTime, kSecretHash);
}

TEST(EtherHtlcContractTest, FilledCodeIsTheAgreedBytesWithTheTermsInTheirPlaces)
{
    EXPECT_EQ(FillEtherHtlcContract(Terms(), HtlcForm::First), kFirstFilledCode);
    EXPECT_EQ(kFirstFilledCode.size(), static_cast<std::size_t>(FirstEtherHtlcContractLayout::kCodeDigits));
    EXPECT_EQ(kFirstFilledCode.substr(FirstEtherHtlcContractLayout::kRefundAddressAt, 40), kRefundAddress);

    const std::string code = FillEtherHtlcContract(Terms());
    EXPECT_EQ(code, kFilledCode);
    ASSERT_EQ(code.size(), static_cast<std::size_t>(EtherHtlcContractLayout::kCodeDigits));
    EXPECT_EQ(code.substr(EtherHtlcContractLayout::kSecretHashAt, 64), kSecretHash);
    EXPECT_EQ(code.substr(EtherHtlcContractLayout::kLockTimeAt, 8), kLockTime);
    EXPECT_EQ(code.substr(EtherHtlcContractLayout::kRedeemAddressAt, 40), kRedeemAddress);
    EXPECT_EQ(code.substr(EtherHtlcContractLayout::kRefundAddressAt, 40), kRefundAddress);

    // The amount is locked by the funding transaction, not written into the code.
    HtlcConstructionData withAmount = Terms();
    withAmount.amount = QStringLiteral("1.5");
    EXPECT_EQ(FillEtherHtlcContract(withAmount), kFilledCode);
}

TEST(EtherHtlcContractTest, HexCaseOfTheTermsIsKept)
{
    HtlcConstructionData terms = Terms();
    terms.redeem_address = QStringLiteral("AbCdEf0123456789aBcDeF0123456789AbCdEf01");
    const std::string code = FillEtherHtlcContract(terms);
    EXPECT_EQ(code.substr(EtherHtlcContractLayout::kRedeemAddressAt, 40), terms.redeem_address.toStdString());
}

TEST(EtherHtlcContractTest, MalformedTermsAreRefusedBeforeAnyCodeIsBuilt)
{
    struct Case {
        const char* name;
        void (*spoil)(HtlcConstructionData&);
        std::string error;
    };
    const std::vector<Case> cases = {
        { "secret hash one digit short", [](HtlcConstructionData& d) { d.secret_hash.chop(1); }, "secret_hash" },
        { "secret hash one digit long", [](HtlcConstructionData& d) { d.secret_hash += 'a'; }, "secret_hash" },
        { "secret hash with a non-hex digit", [](HtlcConstructionData& d) { d.secret_hash[10] = 'g'; }, "secret_hash" },
        { "secret hash naming a placeholder",
            [](HtlcConstructionData& d) { d.secret_hash.replace(0, 2, QStringLiteral("%2")); }, "secret_hash" },
        { "lock time of 4 bytes as decimal",
            [](HtlcConstructionData& d) { d.lock_time = QStringLiteral("1600000000"); }, "lock_time" },
        { "lock time empty", [](HtlcConstructionData& d) { d.lock_time.clear(); }, "lock_time" },
        { "redeem address with 0x",
            [](HtlcConstructionData& d) { d.redeem_address.prepend(QStringLiteral("0x")); }, "redeem_address" },
        { "redeem address with a blank inside", [](HtlcConstructionData& d) { d.redeem_address[20] = ' '; },
            "redeem_address" },
        { "refund address one digit short", [](HtlcConstructionData& d) { d.refund_address.chop(1); },
            "refund_address" },
        { "refund address with a non-ASCII digit", [](HtlcConstructionData& d) { d.refund_address[0] = QChar(0x0661); },
            "refund_address" },
        { "refund address empty", [](HtlcConstructionData& d) { d.refund_address.clear(); }, "refund_address" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HtlcConstructionData terms = Terms();
        c.spoil(terms);
        ExpectThrowWithText<std::runtime_error>(
            [&] { FillEtherHtlcContract(terms); }, "Invalid HTLC construction data: " + c.error);
    }
}

TEST(HtlcTemplateTest, InsertedTextsAreNeverReadAsTemplate)
{
    // Filled in one pass: a term that holds a placeholder would be refused anyway, but the blanks
    // and placeholders of the template itself are all that is ever replaced.
    const std::string code = FillHtlcTemplate(QStringLiteral("aa %2 bb %1 cc"),
        { { "first", QStringLiteral("01"), 2 }, { "second", QStringLiteral("0203"), 4 } });
    EXPECT_EQ(code, "aa0203bb01cc");
}

TEST(EtherHtlcContractTest, TermsReadBackFromFilledCodeOfEitherForm)
{
    for (const std::string& prefix : { std::string(), std::string("0x"), std::string("0X") }) {
        for (const std::string& filled : { kFilledCode, kFirstFilledCode }) {
            SCOPED_TRACE(prefix + filled.substr(0, 8));
            HtlcConstructionData read;
            read.amount = QStringLiteral("2");
            ASSERT_TRUE(ReadEtherHtlcContractTerms(prefix + filled, read));
            EXPECT_EQ(read.secret_hash.toStdString(), kSecretHash);
            EXPECT_EQ(read.lock_time.toStdString(), kLockTime);
            EXPECT_EQ(read.redeem_address.toStdString(), kRedeemAddress);
            EXPECT_EQ(read.refund_address.toStdString(), kRefundAddress);
            EXPECT_EQ(read.amount, QStringLiteral("2"));
        }
    }

    // Of the right length but not the template: a changed opcode, a term that is no hex.
    std::string tampered = kFilledCode;
    tampered[40] = tampered[40] == 'f' ? '0' : 'f';
    std::string nonHexTerm = kFilledCode;
    nonHexTerm[EtherHtlcContractLayout::kLockTimeAt] = 'g';
    for (const std::string& other : { std::string(), std::string("0x"), kFilledCode.substr(1), kFilledCode + "00",
             tampered, nonHexTerm, kFilledCode.substr(0, 2) + "00" + kFilledCode.substr(4) }) {
        HtlcConstructionData untouched = Terms();
        EXPECT_FALSE(ReadEtherHtlcContractTerms(other, untouched)) << other.size();
        EXPECT_EQ(untouched, Terms());
    }
    // One form's runtime behind the other's creation code copies out the wrong length.
    const std::string mixed = kFirstFilledCode.substr(0, EtherHtlcContractLayout::kCreationDigits)
        + kFilledCode.substr(EtherHtlcContractLayout::kCreationDigits);
    HtlcConstructionData untouched = Terms();
    EXPECT_FALSE(ReadEtherHtlcContractTerms(mixed, untouched));
}

TEST(EtherHtlcContractTest, FormIsReadFromFilledAndFromDeployedCode)
{
    constexpr auto kCreation = static_cast<std::size_t>(EtherHtlcContractLayout::kCreationDigits);
    EXPECT_EQ(EtherHtlcFormOf(kFilledCode), HtlcForm::PaysOnce);
    EXPECT_EQ(EtherHtlcFormOf("0x" + kFirstFilledCode), HtlcForm::First);
    EXPECT_EQ(DeployedEtherHtlcFormOf("0x" + kFilledCode.substr(kCreation)), HtlcForm::PaysOnce);
    EXPECT_EQ(DeployedEtherHtlcFormOf("0x" + kFirstFilledCode.substr(kCreation)), HtlcForm::First);
    // A contract that is gone holds no code; creation code is not what a contract holds.
    EXPECT_FALSE(DeployedEtherHtlcFormOf("0x").has_value());
    EXPECT_FALSE(DeployedEtherHtlcFormOf(kFilledCode).has_value());
    EXPECT_FALSE(EtherHtlcFormOf(kFilledCode.substr(kCreation)).has_value());
}

} // namespace ether_htlc_contract_test
