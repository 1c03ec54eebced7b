/*
 * Checks that Transaction accepts a valid legacy transfer and refuses broken ones with the
 * expected exception. Head, R and S are hex pieces that list() wraps in an RLP list header, so
 * many malformed inputs are made by swapping one piece and leaving the rest intact. One test runs
 * the table of such inputs and checks the exception's type, its comment and the field text
 * attached to it. The others show that signature values are examined as far as the
 * CheckTransaction level asks, and that an empty fourth item means contract creation.
 */
#include "accounts/aleth/CommonData.h"
#include "accounts/aleth/Exceptions.h"
#include "accounts/aleth/Transaction.h"

#include <gtest/gtest.h>

#include <string>

namespace transaction_decoder_test {

using dev::bytes;
using dev::eth::CheckTransaction;
using dev::eth::Transaction;

bytes hexBytes(std::string const& text) { return dev::fromHex(text, dev::WhenError::Raise); }

// Pieces of a valid legacy transfer (v = 28), to build broken ones from.
std::string const Head = "030182520894b94f5374fce5edbc8e2a8697c15331677e6ebf0b0a80";
// R and S include their own header byte a0, for 32 bytes, so they can be joined to a list
// directly. Order has none, which is why the rows using it put a0 in front.
std::string const R = "a098ff921201554726367d2be8c804a7ff89ccf285ebc57dff8ae4c44b9c19ac4a";
std::string const S = "a01887321be575c8095f789dd4c743dfe42c1820f9231f98a962b210e3ac2452a3";
std::string const Order = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";

// An RLP list around already encoded items (of less than 256 bytes).
std::string list(std::string const& items)
{
    // Two hex digits make a byte. Up to 55 bytes the header is 0xc0 + size, otherwise f8 and one
    // size byte: the valid fields take 95 bytes, giving f8 5f. A size of 256 or more would be cut
    // by the cast.
    std::size_t const size = items.size() / 2;
    bytes const header = size < 56 ? bytes { static_cast<dev::byte>(0xc0 + size) }
                                   : bytes { 0xf8, static_cast<dev::byte>(size) };
    return dev::toHex(header.begin(), header.end()) + items;
}

// Namespace variables in one file are initialised in order of definition, so Head, R and S must
// stay above this line, and this line above the table that uses it.
std::string const Valid = list(Head + "1c" + R + S);

enum class Refusal { Format, Signature, BadRLP, BadCast, Oversize, Undersize };

// The pointer form of dynamic_cast gives null for another type instead of throwing, and it accepts
// derived exceptions too.
bool isRefusal(dev::Exception const& error, Refusal refusal)
{
    switch (refusal) {
    case Refusal::Format:
        return dynamic_cast<dev::InvalidTransactionFormat const*>(&error) != nullptr;
    case Refusal::Signature:
        return dynamic_cast<dev::InvalidSignature const*>(&error) != nullptr;
    case Refusal::BadRLP:
        return dynamic_cast<dev::BadRLP const*>(&error) != nullptr;
    case Refusal::BadCast:
        return dynamic_cast<dev::BadCast const*>(&error) != nullptr;
    case Refusal::Oversize:
        return dynamic_cast<dev::OversizeRLP const*>(&error) != nullptr;
    case Refusal::Undersize:
        return dynamic_cast<dev::UndersizeRLP const*>(&error) != nullptr;
    }
    return false;
}

struct Malformed {
    char const* what;
    std::string rlp;
    // A row with CheckNone expects decoding alone to refuse. r = 0 needs CheckSignature, and r = 5
    // passes that level and fails under CheckSender.
    CheckTransaction check;
    Refusal refusal;
    char const* comment; // the exception's comment, when it has one to check
};

// Head.substr(2) drops the one-byte nonce so that another encoding can take its place, and cutting
// two digits off the end drops the empty data. Valid.substr(4) removes the header f8 5f. In the
// chain id row, 91 announces 17 bytes, 01 and 16 zeros, so v is 2^128.
Malformed const MalformedTransactions[] = {
    { "nothing", "", dev::eth::CheckNone, Refusal::Format, "transaction RLP must be a list" },
    { "a byte string", "83616263", dev::eth::CheckNone, Refusal::Format, "transaction RLP must be a list" },
    { "a single byte", "1c", dev::eth::CheckNone, Refusal::Format, "transaction RLP must be a list" },
    { "the empty list", "c0", dev::eth::CheckNone, Refusal::BadRLP, nullptr },
    { "six fields", list(Head), dev::eth::CheckNone, Refusal::BadRLP, nullptr },
    { "eight fields (no s)", list(Head + "1c" + R), dev::eth::CheckNone, Refusal::BadRLP, nullptr },
    { "ten fields", list(Head + "1c" + R + S + "851de98d0edd"), dev::eth::CheckSignature, Refusal::Format,
        "too many fields in the transaction RLP" },
    { "a byte behind the list", Valid + "00", dev::eth::CheckNone, Refusal::Oversize, nullptr },
    { "the list cut short", Valid.substr(0, Valid.size() - 2), dev::eth::CheckNone, Refusal::Undersize, nullptr },
    { "a list header claiming more than is there", "f9ffff" + Valid.substr(4), dev::eth::CheckNone,
        Refusal::Undersize, nullptr },
    { "a long header for a short list", "f802c0c0", dev::eth::CheckNone, Refusal::BadRLP, nullptr },
    { "a nonce with a leading zero", list("820003" + Head.substr(2) + "1c" + R + S), dev::eth::CheckNone,
        Refusal::BadCast, nullptr },
    { "a nonce written as a zero byte", list("00" + Head.substr(2) + "1c" + R + S), dev::eth::CheckNone,
        Refusal::BadCast, nullptr },
    { "a nonce of 33 bytes", list("a101" + std::string(64, '0') + Head.substr(2) + "1c" + R + S), dev::eth::CheckNone,
        Refusal::BadCast, nullptr },
    { "a nonce that is a list", list("c0" + Head.substr(2) + "1c" + R + S), dev::eth::CheckNone, Refusal::BadCast,
        nullptr },
    { "a recipient of 19 bytes", list("0301825208934f5374fce5edbc8e2a8697c15331677e6ebf0b0a801c" + R + S),
        dev::eth::CheckNone, Refusal::BadCast, nullptr },
    { "a recipient of 21 bytes", list("030182520895b94f5374fce5edbc8e2a8697c15331677e6ebf0b000a801c" + R + S),
        dev::eth::CheckNone, Refusal::BadCast, nullptr },
    { "a recipient that is a list", list("0301825208c00a801c" + R + S), dev::eth::CheckNone, Refusal::Format,
        "recepient RLP must be a byte array" },
    { "data that is a list", list(Head.substr(0, Head.size() - 2) + "c0" + "1c" + R + S), dev::eth::CheckNone,
        Refusal::Format, "transaction data RLP must be a byte array" },
    { "v = 0", list(Head + "80" + R + S), dev::eth::CheckNone, Refusal::Signature, nullptr },
    { "v = 26", list(Head + "1a" + R + S), dev::eth::CheckNone, Refusal::Signature, nullptr },
    { "v = 29", list(Head + "1d" + R + S), dev::eth::CheckNone, Refusal::Signature, nullptr },
    { "v = 35", list(Head + "23" + R + S), dev::eth::CheckNone, Refusal::Signature, nullptr },
    { "v = 36", list(Head + "24" + R + S), dev::eth::CheckNone, Refusal::Signature, nullptr },
    { "a chain id beyond 64 bits", list(Head + "9101" + std::string(32, '0') + R + S), dev::eth::CheckNone,
        Refusal::Signature, nullptr },
    { "v of 33 bytes", list(Head + "a101" + std::string(64, '0') + R + S), dev::eth::CheckNone, Refusal::BadCast,
        nullptr },
    { "r = 0", list(Head + "1c80" + S), dev::eth::CheckSignature, Refusal::Signature, nullptr },
    { "s = 0", list(Head + "1c" + R + "80"), dev::eth::CheckSignature, Refusal::Signature, nullptr },
    { "r = n", list(Head + "1ca0" + Order + S), dev::eth::CheckSignature, Refusal::Signature, nullptr },
    { "s = n", list(Head + "1c" + R + "a0" + Order), dev::eth::CheckSignature, Refusal::Signature, nullptr },
    // No curve point has x = 5, so no key made this signature.
    { "r = 5", list(Head + "1c05" + S), dev::eth::CheckSender, Refusal::Signature, nullptr },
    { "r of 33 bytes", list(Head + "1ca101" + std::string(64, '0') + S), dev::eth::CheckNone, Refusal::BadCast,
        nullptr },
};

TEST(TransactionDecoderTest, ValidPiecesMakeAValidTransaction)
{
    // Guards the table: if a shared piece were itself broken, rows could be refused for the wrong
    // reason.
    Transaction const tx(hexBytes(Valid), dev::eth::CheckSender);
    EXPECT_EQ(dev::toHex(tx.sender().begin(), tx.sender().end()), "58d79230fc81a042315da7d243272798e27cb40c");
}

TEST(TransactionDecoderTest, MalformedTransactionsAreRefused)
{
    for (Malformed const& malformed : MalformedTransactions) {
        SCOPED_TRACE(malformed.what);
        bytes const raw = hexBytes(malformed.rlp);
        try {
            Transaction const tx(raw, malformed.check);
            ADD_FAILURE() << "accepted";
        } catch (dev::Exception const& error) {
            EXPECT_TRUE(isRefusal(error, malformed.refusal)) << error.what();
            if (malformed.comment) {
                auto const* comment = boost::get_error_info<dev::errinfo_comment>(error);
                // ASSERT leaves the whole test, so after a missing comment the later rows do not
                // run.
                ASSERT_NE(comment, nullptr);
                EXPECT_EQ(*comment, malformed.comment);
            }
            // Errors inside a readable item name the item and the input; a broken outer item is reported as it is.
            auto const* field = boost::get_error_info<dev::errinfo_field>(error);
            // BadRLP arises both from the outer header and from the fields within, so the refusal
            // kind cannot tell them apart and the one outer row is found by its name. Renaming it
            // in the table means changing the text here. The std::string makes this compare
            // characters, not pointers.
            bool const outerItemBroken = malformed.refusal == Refusal::Oversize || malformed.refusal == Refusal::Undersize
                || std::string(malformed.what) == "a long header for a short list";
            if (outerItemBroken) {
                EXPECT_EQ(field, nullptr);
            } else {
                ASSERT_NE(field, nullptr);
                // rfind with position 0 tests whether the text starts with the prefix.
                EXPECT_EQ(field->rfind("invalid transaction format: ", 0), 0u) << *field;
                std::string const tail = " RLP: " + malformed.rlp;
                // std::min keeps the subtraction from wrapping when the field is shorter than the
                // tail, where substr would throw out_of_range. The comparison then fails normally.
                EXPECT_EQ(field->substr(field->size() - std::min(field->size(), tail.size())), tail);
            }
        }
    }
}

TEST(TransactionDecoderTest, SignatureValuesAreCheckedOnlyWhenAsked)
{
    // The table shows r = 0 and s = n refused under CheckSignature. Under CheckNone the
    // transaction is built, sender() raises and safeSender() gives the zero address instead. The
    // temporary list of strings lives as long as the loop, so the reference stays valid.
    for (std::string const& rlp : { list(Head + "1c80" + S), list(Head + "1c" + R + "a0" + Order) }) {
        Transaction const tx(hexBytes(rlp), dev::eth::CheckNone);
        EXPECT_FALSE(tx.signature().isValid());
        EXPECT_EQ(tx.safeSender(), dev::ZeroAddress);
        EXPECT_THROW(tx.sender(), dev::InvalidSignature);
    }
    // Valid values, but no key behind them: found only when the sender is asked for.
    Transaction const offCurve(hexBytes(list(Head + "1c05" + S)), dev::eth::CheckSignature);
    // isValid holds although recovery fails, so it does not tell whether a curve point exists for
    // r.
    EXPECT_TRUE(offCurve.signature().isValid());
    EXPECT_THROW(offCurve.sender(), dev::InvalidSignature);
    EXPECT_EQ(offCurve.safeSender(), dev::ZeroAddress);
}

TEST(TransactionDecoderTest, RecipientKindFollowsTheFourthItem)
{
    std::string const creation = list("030182520880" "0a80" "1c" + R + S);
    Transaction const tx(hexBytes(creation), dev::eth::CheckSignature);
    EXPECT_EQ(tx.kind(), Transaction::KindCreation);
    EXPECT_EQ(tx.receiveAddress(), dev::ZeroAddress);
    // Encoding the decoded transaction must give back the same bytes, including the empty
    // recipient.
    EXPECT_EQ(tx.encode(), hexBytes(creation));

    Transaction const call(hexBytes(Valid), dev::eth::CheckSignature);
    EXPECT_EQ(call.kind(), Transaction::KindCall);
    // Head holds nonce, gas price, gas, recipient, value and data in that order: 0a is 10, and 82
    // 52 08 is 0x5208 = 21000.
    EXPECT_EQ(call.value(), 10);
    EXPECT_EQ(call.nonce(), 3);
    EXPECT_EQ(call.gasPrice(), 1);
    EXPECT_EQ(call.gas(), 21000);
    EXPECT_TRUE(call.data().empty());
}

} // namespace transaction_decoder_test
