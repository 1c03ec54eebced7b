/*
 * Checks how verbose transactions travel between JSON and the TransactionVerbose structs, in both
 * directions. Sample answers are parsed and read into structs, compared member by member, written
 * back to JSON and read again, so reader and writer are held to the same form. Other tests pin
 * down the edges: which members may be missing, which odd values are tolerated, which raise the
 * JSON library's type error, and what an object holds after a reading that failed halfway.
 */
#include "electrum/TransactionVerbose.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace transaction_verbose_test {

using namespace kalvren::electrum::transaction_verbose;
using nlohmann::json;

// A confirmed segwit spend as an Electrum server answers it: one input with a witness, one
// legacy input with a script, an output naming its address the old way and one the new way.
const char* kConfirmedAnswer = R"({
  "txid": "4d3c7a1f0e5b9c2a8d6f1e3b5a7c9d0e2f4a6b8c0d1e3f5a7b9c1d3e5f7a9b1c",
  "hash": "9f8e7d6c5b4a39281706f5e4d3c2b1a09f8e7d6c5b4a39281706f5e4d3c2b1a0",
  "version": 2, "size": 372, "vsize": 291, "weight": 1162, "locktime": 0,
  "vin": [
    {"txid": "aa11", "vout": 1, "scriptSig": {"asm": "", "hex": ""},
     "txinwitness": ["3044022001", "02c6047f"], "sequence": 4294967294},
    {"txid": "bb22", "vout": 0, "scriptSig": {"asm": "3045[ALL] 02ab", "hex": "483045"},
     "sequence": 4294967295}
  ],
  "vout": [
    {"value": 0.5, "n": 0, "scriptPubKey": {"asm": "0 751e76e8", "desc": "addr(bcrt1qw508)#x",
      "hex": "0014751e76e8", "reqSigs": 1, "type": "witness_v0_keyhash", "addresses": ["bcrt1qw508"]}},
    {"value": 0.4999, "n": 1, "scriptPubKey": {"asm": "OP_DUP OP_HASH160 89ab OP_EQUALVERIFY OP_CHECKSIG",
      "hex": "76a91489ab88ac", "type": "pubkeyhash", "address": "mzBc4XEFSdzCDcTxAgf6EZXgsZWpztRhef"}}
  ],
  "hex": "02000000000102",
  "blockhash": "0000000000000000000a1b2c",
  "confirmations": 6, "time": 1700000000, "blocktime": 1700000000
})";

// Lets the exceptions of parsing and reading pass through, which the test of wrong types relies
// on.
TransactionVerbose Read(const char* text)
{
    return json::parse(text).get<TransactionVerbose>();
}

TEST(TransactionVerboseTest, ReadsAnElectrumAnswerAndReadsBackWhatItWrote)
{
    const TransactionVerbose transaction = Read(kConfirmedAnswer);
    EXPECT_EQ(transaction.txid, "4d3c7a1f0e5b9c2a8d6f1e3b5a7c9d0e2f4a6b8c0d1e3f5a7b9c1d3e5f7a9b1c");
    EXPECT_EQ(transaction.version, 2);
    EXPECT_EQ(transaction.size, 372);
    EXPECT_EQ(transaction.vsize, 291);
    EXPECT_EQ(transaction.weight, 1162);
    EXPECT_EQ(transaction.confirmations, 6);
    EXPECT_EQ(transaction.time, 1700000000);
    EXPECT_EQ(transaction.blockhash, "0000000000000000000a1b2c");
    ASSERT_EQ(transaction.vin.size(), 2u);
    EXPECT_EQ(transaction.vin[0].txinwitness, (std::vector<std::string> { "3044022001", "02c6047f" }));
    // This is 2^32 - 2, above the range of a signed 32-bit integer, so the member needs a wider
    // type.
    EXPECT_EQ(transaction.vin[0].sequence, 4294967294);
    EXPECT_EQ(transaction.vin[1].vout, 0);
    ASSERT_TRUE(transaction.vin[1].scriptSig);
    EXPECT_EQ(transaction.vin[1].scriptSig->assembly, "3045[ALL] 02ab");
    // The second input has no "txinwitness" key, and that reads as an absent value rather than as
    // an empty list.
    EXPECT_FALSE(transaction.vin[1].txinwitness);
    ASSERT_EQ(transaction.vout.size(), 2u);
    // An exact comparison is sound here because 0.5 has an exact binary form.
    EXPECT_EQ(transaction.vout[0].value, 0.5);
    EXPECT_EQ(transaction.vout[0].scriptPubKey.reqSigs, 1);
    EXPECT_EQ(transaction.vout[1].n, 1);
    // This output carries only the single "address", which is read into a list of one.
    EXPECT_EQ(transaction.vout[1].scriptPubKey.addresses, std::vector<std::string> { "mzBc4XEFSdzCDcTxAgf6EZXgsZWpztRhef" });
    EXPECT_FALSE(transaction.vout[1].scriptPubKey.reqSigs);

    const json written = transaction;
    // Equality covers the whole record, so a member lost or altered on the way out or back in
    // shows up here.
    EXPECT_EQ(written.get<TransactionVerbose>(), transaction);
    // The single "address" is written back as the list.
    EXPECT_FALSE(written["vout"][1]["scriptPubKey"].contains("address"));
    EXPECT_EQ(written["vout"][1]["scriptPubKey"]["addresses"], json::array({ "mzBc4XEFSdzCDcTxAgf6EZXgsZWpztRhef" }));
}

TEST(TransactionVerboseTest, OptionalMembersAreWrittenOnlyWhenPresent)
{
    // Starts from the full answer and clears members one at a time, so that a missing key below is
    // due to the reset and not to the input. The witness of the second input was absent from the
    // start.
    TransactionVerbose unconfirmed = Read(kConfirmedAnswer);
    unconfirmed.blockhash.reset();
    unconfirmed.confirmations.reset();
    unconfirmed.time.reset();
    unconfirmed.blocktime.reset();
    unconfirmed.vin[1].scriptSig.reset();
    unconfirmed.vout[0].scriptPubKey.reqSigs.reset();
    const json written = unconfirmed;
    for (const char* key : { "blockhash", "confirmations", "time", "blocktime" })
        EXPECT_FALSE(written.contains(key)) << key;
    // These two were not reset, which shows that optional members are left out one by one and not
    // as a group.
    EXPECT_TRUE(written.contains("vsize"));
    EXPECT_TRUE(written.contains("weight"));
    EXPECT_FALSE(written["vin"][1].contains("scriptSig"));
    EXPECT_FALSE(written["vin"][1].contains("txinwitness"));
    EXPECT_FALSE(written["vout"][0]["scriptPubKey"].contains("reqSigs"));

    const TransactionVerbose readBack = written.get<TransactionVerbose>();
    // A key that was not written reads back as an absent value, so leaving it out loses nothing.
    EXPECT_EQ(readBack, unconfirmed);
    EXPECT_FALSE(readBack.confirmations);
}

// What current servers send for a transaction still in the mempool: a null block hash, and
// script types that newer nodes name.
TEST(TransactionVerboseTest, AnUnconfirmedAnswerFromACurrentServerReadsWhole)
{
    // "blockhash" is null here while "confirmations", "vsize" and "weight" are missing altogether;
    // both forms are accepted. The script types are kept as the text received, including a made-up
    // one, so an unknown type must not fail the reading.
    const TransactionVerbose transaction = Read(R"({
      "txid": "aa", "hash": "bb", "version": 2, "size": 150, "locktime": 0, "hex": "0200",
      "blockhash": null,
      "vin": [{"txid": "cc", "vout": 0, "sequence": 4294967295}],
      "vout": [
        {"value": 0.0000024, "n": 0, "scriptPubKey": {"hex": "51024e73", "type": "anchor", "address": "bcrt1pfees"}},
        {"value": 0, "n": 1, "scriptPubKey": {"hex": "6a0401020304", "type": "nulldata"}},
        {"value": 0.1, "n": 2, "scriptPubKey": {"hex": "5220aaaa", "type": "witness_v2_future"}}
      ]})");
    EXPECT_FALSE(transaction.blockhash);
    EXPECT_FALSE(transaction.confirmations);
    ASSERT_EQ(transaction.vout.size(), 3u);
    EXPECT_EQ(transaction.vout[0].scriptPubKey.type, "anchor");
    EXPECT_EQ(transaction.vout[1].scriptPubKey.type, "nulldata");
    EXPECT_EQ(transaction.vout[2].scriptPubKey.type, "witness_v2_future");

    // Stored and read back as it came, without a block hash.
    const json written = transaction;
    // The null is not repeated: an absent block hash is written by omitting its key.
    EXPECT_FALSE(written.contains("blockhash"));
    EXPECT_EQ(written["vout"][0]["scriptPubKey"]["type"], "anchor");
    EXPECT_EQ(written.get<TransactionVerbose>(), transaction);
}

TEST(TransactionVerboseTest, EmptyRecordsWriteEveryPlainMemberInKeyOrder)
{
    // Plain members appear even when they hold 0, an empty string or an empty list, while optional
    // ones such as "vsize" and "blockhash" do not. The keys come out sorted because the library's
    // default object type is an ordered map, so comparing the dumped text is stable.
    EXPECT_EQ(json(TransactionVerbose()).dump(),
        R"({"hash":"","hex":"","locktime":0,"size":0,"txid":"","version":0,"vin":[],"vout":[]})");
    EXPECT_EQ(json(Vin()).dump(), R"({"sequence":0,"txid":"","vout":0})");
    // The nested script is written even when empty, without its optional "reqSigs". The "0.0"
    // shows that the value is kept as a floating-point number; an integer would be dumped as "0".
    EXPECT_EQ(json(Vout()).dump(),
        R"({"n":0,"scriptPubKey":{"addresses":[],"asm":"","desc":"","hex":"","type":""},"value":0.0})");
}

TEST(TransactionVerboseTest, LenientReadingsOfValuesThatAreNotQuiteTheUsualForm)
{
    // "value" as an integer, "n" as a fraction, both "addresses" and "address".
    const auto output = json::parse(R"({"value": 1, "n": 2.9, "scriptPubKey":
        {"addresses": ["a", "b"], "address": "c"}})").get<Vout>();
    // The integer 1 is converted, and the fraction 2.9 loses its decimals and becomes 2.
    EXPECT_EQ(output.value, 1.0);
    EXPECT_EQ(output.n, 2);
    // When both forms are given the list wins, and the single address "c" is not appended.
    EXPECT_EQ(output.scriptPubKey.addresses, (std::vector<std::string> { "a", "b" }));
    // Conversion cuts towards zero; rounding down would give -3.
    EXPECT_EQ(json::parse(R"({"n": -2.9})").get<Vout>().n, -2);

    // A script that is not an object is present and empty.
    const auto input = json::parse(R"({"txid": "aa", "scriptSig": "x"})").get<Vin>();
    // The value "x" is neither rejected nor treated as missing: its presence is recorded, and its
    // members keep their defaults.
    ASSERT_TRUE(input.scriptSig);
    EXPECT_EQ(json(input)["scriptSig"].dump(), R"({"asm":"","hex":""})");

    // Not an object at all: nothing is read and nothing fails.
    TransactionVerbose untouched;
    // Set beforehand so that an untouched record can be told from one reset to defaults. from_json
    // is called directly because get would start from a fresh object.
    untouched.txid = "kept";
    from_json(json::array({ 1, 2 }), untouched);
    EXPECT_EQ(untouched.txid, "kept");

    // A nested output that is not an object leaves a default output.
    const auto list = json::parse(R"({"vout": [7]})").get<TransactionVerbose>();
    // The entry still takes its place in the list, so the number of outputs matches the input.
    ASSERT_EQ(list.vout.size(), 1u);
    EXPECT_EQ(list.vout[0], Vout());
}

// The texts are compared in full, prefix included, so code that reads members by hand must raise
// the same errors as the library's own conversions.
TEST(TransactionVerboseTest, WrongTypesRaiseTypeError302WithTheLibrarysText)
{
    struct Case {
        const char* text;
        const char* message;
    };
    // The cases reach from top-level members down to elements of nested lists. Null is refused for
    // "vin" and inside "addresses", although a null "blockhash" counts as absent; a number in its
    // place is still an error.
    const Case cases[] = {
        { R"({"vin": null})", "type must be array, but is null" },
        { R"({"vout": {"value": 1}})", "type must be array, but is object" },
        { R"({"txid": 5})", "type must be string, but is number" },
        { R"({"blockhash": 5})", "type must be string, but is number" },
        { R"({"version": "2"})", "type must be number, but is string" },
        { R"({"confirmations": true})", "type must be number, but is boolean" },
        { R"({"vout": [{"value": "0.5"}]})", "type must be number, but is string" },
        { R"({"vin": [{"txinwitness": "00"}]})", "type must be array, but is string" },
        { R"({"vin": [{"txinwitness": [1]}]})", "type must be string, but is number" },
        { R"({"vout": [{"scriptPubKey": {"addresses": [null]}}]})", "type must be string, but is null" },
        { R"({"vout": [{"scriptPubKey": {"address": ["a"]}}]})", "type must be string, but is array" },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        try {
            Read(testCase.text);
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const json::type_error& error) {
            EXPECT_EQ(error.id, 302);
            EXPECT_EQ(std::string(error.what()), std::string("[json.exception.type_error.302] ") + testCase.message);
        }
    }
}

// A failed reading does not roll back, so after an exception the record may mix new and old
// values. Members are taken in the reader's own order, not in that of the JSON text: "hex" stands
// before "vout" in the input, yet it is still "old" when "vout" fails.
TEST(TransactionVerboseTest, MembersReadBeforeAWrongTypeKeepTheirNewValues)
{
    TransactionVerbose transaction;
    transaction.hex = "old";
    // Reads into an existing object, since get would throw without handing back the half-filled
    // one.
    EXPECT_THROW(from_json(json::parse(R"({"txid": "new", "hex": "newer", "version": 2, "vout": 1})"), transaction),
        json::type_error);
    EXPECT_EQ(transaction.txid, "new");
    EXPECT_EQ(transaction.version, 2);
    EXPECT_EQ(transaction.hex, "old"); // read after "vout"
}

} // namespace transaction_verbose_test
