#include "history/HistoryDataExtractor.h"

#include "currency/CurrencyCatalogue.h"
#include "ethereum/TokenTables.h"

#include <gtest/gtest.h>

#include <ostream>

namespace kalvren::core {

// Readable failure output for the tables below.
void PrintTo(const AddressHistoryEntry& entry, std::ostream* out)
{
    const auto list = [&](const std::optional<std::vector<std::string>>& items) {
        if (!items) {
            *out << "absent";
            return;
        }
        *out << "[";
        for (const auto& item : *items)
            *out << "\"" << item << "\" ";
        *out << "]";
    };
    *out << "{" << entry.tx_hash << " " << entry.amount << " " << entry.currency_name
         << (entry.direction ? " sent" : " received") << " from ";
    list(entry.from);
    *out << " to ";
    list(entry.to);
    *out << " at " << entry.timestamp << (entry.mined ? " mined" : " pending") << " fee "
         << entry.fee.value_or("absent") << "}";
}

} // namespace kalvren::core

namespace history_data_extractor_test {

using namespace kalvren::core;
using kalvren::electrum::transaction_verbose::TransactionVerbose;
using kalvren::electrum::transaction_verbose::Vin;
using kalvren::electrum::transaction_verbose::Vout;
using kalvren::etherscan::erc20_history::Erc20HistoryElement;
using kalvren::etherscan::eth_history::EthHistoryElement;
using kalvren::etherscan::eth_internal_history::EthInternalHistoryElement;
using Texts = std::vector<std::string>;

// ---- Bitcoin ----

const std::string kOwn = "bcrt1qown";
const std::string kAlice = "bcrt1qalice";
const std::string kBob = "bcrt1qbob";
const std::string kCarol = "mcarol";

struct Pay {
    double value;
    Texts addresses;
};

TransactionVerbose Transaction(const std::string& txid, std::vector<Pay> outputs, std::size_t inputs = 1)
{
    TransactionVerbose transaction;
    transaction.txid = txid;
    for (std::size_t index = 0; index < inputs; ++index) {
        Vin input;
        input.txid = "prev" + std::to_string(index);
        input.vout = static_cast<std::int64_t>(index);
        transaction.vin.push_back(input);
    }
    for (std::size_t index = 0; index < outputs.size(); ++index) {
        Vout output;
        output.value = outputs[index].value;
        output.n = static_cast<std::int64_t>(index);
        output.scriptPubKey.addresses = outputs[index].addresses;
        transaction.vout.push_back(output);
    }
    return transaction;
}

// The spent outputs of a transaction's inputs, input i spending output i of a transaction
// that pays `owner` there.
BtcTransactionAnalyseData Analysis(TransactionVerbose transaction, const Texts& spentOwners)
{
    BtcTransactionAnalyseData data;
    for (std::size_t index = 0; index < spentOwners.size(); ++index) {
        std::vector<Pay> outputs(index + 1, Pay { 1.0, { "filler" } });
        outputs[index] = Pay { 1.0, { spentOwners[index] } };
        data.previous_transactions.emplace_back(static_cast<std::int64_t>(index),
            Transaction("prev" + std::to_string(index), outputs));
    }
    transaction.confirmations = 2;
    transaction.time = 1700000000;
    data.transaction = std::move(transaction);
    return data;
}

AddressHistoryEntry Btc(const char* amount, bool sent, Texts from, Texts to)
{
    AddressHistoryEntry entry;
    entry.tx_hash = "t";
    entry.amount = amount;
    entry.currency_name = "BTC";
    entry.direction = sent;
    entry.from = std::move(from);
    entry.to = std::move(to);
    entry.timestamp = 1700000000;
    entry.mined = true;
    entry.fee = "0";
    return entry;
}

AddressHistoryEntry Paid(AddressHistoryEntry entry, const char* fee)
{
    entry.fee = fee;
    return entry;
}

BtcTransactionAnalyseData Coinbase(std::vector<Pay> outputs)
{
    BtcTransactionAnalyseData data = Analysis(Transaction("t", std::move(outputs)), {});
    data.transaction.vin[0].txid.clear();
    data.transaction.vin[0].vout = 0;
    return data;
}

struct BitcoinCase {
    const char* name;
    BtcTransactionAnalyseData data;
    AddressHistory expected;
};

TEST(HistoryDataExtractorTest, BitcoinDirectionsAmountsAndParties)
{
    const BitcoinCase cases[] = {
        { "two foreign inputs pay own once", Analysis(Transaction("t", { { 0.7, { kOwn } } }, 2), { kAlice, kBob }),
            { Btc("0.7", false, { kAlice, kBob }, { kOwn }) } },
        { "received with the sender's change", Analysis(Transaction("t", { { 0.3, { kAlice } }, { 1.25, { kOwn } } }), { kAlice }),
            { Btc("1.25", false, { kAlice }, { kOwn }) } },
        { "own output twice in one transaction",
            Analysis(Transaction("t", { { 0.1, { kOwn } }, { 0.2, { kOwn } } }), { kAlice }),
            { Btc("0.1", false, { kAlice }, { kOwn }), Btc("0.2", false, { kAlice }, { kOwn }) } },
        // The fee: inputs 1.0, outputs 0.9999.
        { "sent with change", Analysis(Transaction("t", { { 0.5, { kAlice } }, { 0.4999, { kOwn } } }), { kOwn }),
            { Paid(Btc("0.5", true, { kOwn }, { kAlice }), "0.0001") } },
        // Values that binary fractions miss still give the fee to the satoshi.
        { "sent 0.1 for a fee of 141 satoshi",
            Analysis(Transaction("t", { { 0.1, { kAlice } }, { 0.8999859, { kOwn } } }), { kOwn }),
            { Paid(Btc("0.1", true, { kOwn }, { kAlice }), "0.0000141") } },
        // The fee once, on the first of the transaction's entries.
        { "sent to several", Analysis(Transaction("t", { { 0.00012, { kAlice } }, { 1.0, { kCarol } }, { 0.3, { kOwn } } }, 2), { kOwn, kOwn }),
            { Paid(Btc("0.00012", true, { kOwn }, { kAlice }), "0.69988"), Btc("1", true, { kOwn }, { kCarol }) } },
        { "to self gives the fee alone", Analysis(Transaction("t", { { 0.5, { kOwn } }, { 0.4, { kOwn } } }, 2), { kOwn, kOwn }),
            { Paid(Btc("0", true, { kOwn }, { kOwn }), "1.1") } },
        { "mixed inputs: received, never sent",
            Analysis(Transaction("t", { { 0.5, { kOwn } }, { 0.6, { kBob } } }, 2), { kOwn, kAlice }),
            { Btc("0.5", false, { kAlice }, { kOwn }) } },
        { "no previous transactions: outputs to others count as sent, their fee unknown",
            Analysis(Transaction("t", { { 0.5, { kOwn } }, { 0.6, { kBob } } }, 2), {}),
            { Btc("0.6", true, { kOwn }, { kBob }) } },
        { "multi-address output names every other address", Analysis(Transaction("t", { { 2.0, { kAlice, kOwn, kBob } } }), { kOwn }),
            { Btc("2", true, { kOwn }, { kAlice, kBob }) } },
        { "coinbase paying own is received from no one", Coinbase({ { 50.0, { kOwn } }, { 0, {} } }),
            { Btc("50", false, {}, { kOwn }) } },
        { "coinbase paying others is not sent by own", Coinbase({ { 6.25, { kAlice } }, { 3.125, { kOwn } } }),
            { Btc("3.125", false, {}, { kOwn }) } },
        { "transaction of others", Analysis(Transaction("t", { { 0.5, { kBob } } }), { kAlice }), {} },
        { "no inputs and no outputs", Analysis(Transaction("t", {}, 0), {}), {} },
    };
    for (const BitcoinCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        HistoryDataExtractor extractor(kOwn, *GetCurrencyUnitFromCode("BTC"));
        extractor.addTransaction(testCase.data);
        EXPECT_EQ(extractor.getHistoryData(), testCase.expected);
    }
}

TEST(HistoryDataExtractorTest, BitcoinTimeAndConfirmations)
{
    struct Case {
        std::optional<std::int64_t> time;
        std::optional<std::int64_t> confirmations;
        std::int64_t timestamp;
        bool mined;
    };
    const Case cases[] = {
        { std::nullopt, std::nullopt, 0, false },
        { 1234, 0, 1234, false },
        { 1234, 1, 1234, true },
        { std::nullopt, 3, 0, true },
    };
    for (const Case& testCase : cases) {
        BtcTransactionAnalyseData data = Analysis(Transaction("t", { { 0.5, { kOwn } } }), { kAlice });
        data.transaction.time = testCase.time;
        data.transaction.confirmations = testCase.confirmations;
        HistoryDataExtractor extractor(kOwn, *GetCurrencyUnitFromCode("BTC"));
        extractor.addTransaction(data);
        ASSERT_EQ(extractor.getHistoryData().size(), 1u);
        EXPECT_EQ(extractor.getHistoryData()[0].timestamp, testCase.timestamp);
        EXPECT_EQ(extractor.getHistoryData()[0].mined, testCase.mined);
    }
}

TEST(HistoryDataExtractorTest, MalformedBitcoinTransactionsAreSkippedAndThePassGoesOn)
{
    BtcTransactionAnalyseData beyond = Analysis(Transaction("t", { { 0.5, { kOwn } } }), { kAlice });
    beyond.previous_transactions[0].first = 1; // the previous transaction has one output
    BtcTransactionAnalyseData negativeIndex = Analysis(Transaction("t", { { 0.5, { kOwn } } }), { kAlice });
    negativeIndex.previous_transactions[0].first = -1;
    BtcTransactionAnalyseData negativeValue = Analysis(Transaction("t", { { 0.5, { kOwn } }, { -0.1, { kBob } } }), { kAlice });

    HistoryDataExtractor extractor(kOwn, *GetCurrencyUnitFromCode("BTC"));
    for (const auto* bad : { &beyond, &negativeIndex, &negativeValue })
        extractor.addTransaction(*bad);
    EXPECT_TRUE(extractor.getHistoryData().empty());
    extractor.addTransaction(Analysis(Transaction("t", { { 0.5, { kOwn } } }), { kAlice }));
    EXPECT_EQ(extractor.getHistoryData(), AddressHistory { Btc("0.5", false, { kAlice }, { kOwn }) });
}

// ---- Ether and tokens ----

const std::string kOwnEth = "0x8ba1f109551bd432803012645ac136ddd64dba72";
const std::string kOwnEthMixed = "0x8ba1f109551bD432803012645Ac136ddd64DBA72";
const std::string kOther = "0x1111111111111111111111111111111111111111";
const std::string kContract = "0x2222222222222222222222222222222222222222";

EthHistoryElement Ether(const std::string& from, const std::string& to, const std::string& value)
{
    EthHistoryElement element;
    element.hash = "0xe1";
    element.timeStamp = "1700000100";
    element.from = from;
    element.to = to;
    element.value = value;
    element.confirmations = "12";
    element.isError = "0";
    element.gasUsed = "21000";
    element.gasPrice = "1000000000";
    return element;
}

// 21000 gas at 1 gwei.
const char kGas[] = "0.000021";

AddressHistoryEntry Entry(const char* currency, const char* amount, bool sent, Texts from, Texts to, bool mined = true)
{
    AddressHistoryEntry entry;
    entry.tx_hash = "0xe1";
    entry.amount = amount;
    entry.currency_name = currency;
    entry.direction = sent;
    entry.from = std::move(from);
    entry.to = std::move(to);
    entry.timestamp = 1700000100;
    entry.mined = mined;
    entry.fee = "0";
    return entry;
}

template <typename Element> struct ElementCase {
    const char* name;
    Element element;
    std::optional<AddressHistoryEntry> expected;
};

template <typename Element> void RunCases(const std::vector<ElementCase<Element>>& cases)
{
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        HistoryDataExtractor extractor(kOwnEthMixed, *GetCurrencyUnitFromCode("ETH"));
        extractor.addTransaction(testCase.element);
        AddressHistory expected;
        if (testCase.expected)
            expected.push_back(*testCase.expected);
        EXPECT_EQ(extractor.getHistoryData(), expected);
    }
}

template <typename Element, typename Change> Element With(Element element, Change change)
{
    change(element);
    return element;
}

// approve(spender, 10^18) and transfer(to, 10^18) of a token.
const std::string kApprove = "0x095ea7b3000000000000000000000000ffcf8fdee72ac11b5c542428b35eef5769c409f0"
                             "0000000000000000000000000000000000000000000000000de0b6b3a7640000";
const std::string kTransfer = "0xa9059cbb000000000000000000000000ffcf8fdee72ac11b5c542428b35eef5769c409f0"
                              "0000000000000000000000000000000000000000000000000de0b6b3a7640000";

TEST(HistoryDataExtractorTest, EtherTransactions)
{
    const char* creation = kContractCreationMarker;
    const char* approval = kTokenApprovalMarker;
    const char* transfer = kTokenTransferMarker;
    const std::string token = kalvren::ethereum::erc20::tables::kTestnetUsdtAddress;
    RunCases<EthHistoryElement>({
        { "received one Ether", Ether(kOther, kOwnEth, "1000000000000000000"),
            Entry("ETH", "1", false, { kOther }, { kOwnEth }) },
        { "sent, own address in other letter case", Ether(kOwnEth, kOther, "1500000000000000"),
            Paid(Entry("ETH", "0.0015", true, { kOwnEth }, { kOther }), kGas) },
        { "one wei", Ether(kOther, kOwnEth, "1"), Entry("ETH", "0.000000000000000001", false, { kOther }, { kOwnEth }) },
        // A token send, an HTLC call: nothing but gas left.
        { "own contract call without value", Ether(kOwnEth, kContract, "0"),
            Paid(Entry("ETH", "0", true, { kOwnEth }, { kContract }), kGas) },
        { "own token approval, labelled", With(Ether(kOwnEth, kContract, "0"), [](auto& e) { e.input = kApprove; }),
            Paid(Entry("ETH", "0", true, { kOwnEth }, { approval, kContract }), kGas) },
        { "a failed approval in capitals paid its gas too", With(Ether(kOwnEth, kContract, "0"), [](auto& e) {
              e.input = "0X095EA7B3" + kApprove.substr(10);
              e.isError = "1";
          }),
            Paid(Entry("ETH", "0", true, { kOwnEth }, { approval, kContract }), kGas) },
        { "a transfer of the same shape is no approval",
            With(Ether(kOwnEth, kContract, "0"), [](auto& e) { e.input = kTransfer; }),
            Paid(Entry("ETH", "0", true, { kOwnEth }, { kContract }), kGas) },
        // A token swap's funding: its Ether row is the gas of the transfer call.
        { "own transfer of a known token, labelled", With(Ether(kOwnEth, token, "0"), [](auto& e) { e.input = kTransfer; }),
            Paid(Entry("ETH", "0", true, { kOwnEth }, { transfer, token }), kGas) },
        { "a failed transfer in capitals to the token in capitals paid its gas too",
            With(Ether(kOwnEth, "0XE78A0F7E598CC8B0BB87894B0F60DD2A88D6A8AB", "0"), [](auto& e) {
                e.input = "0XA9059CBB" + kTransfer.substr(10);
                e.isError = "1";
            }),
            Paid(Entry("ETH", "0", true, { kOwnEth }, { transfer, "0XE78A0F7E598CC8B0BB87894B0F60DD2A88D6A8AB" }), kGas) },
        { "a transfer call that also sends Ether is no token transfer",
            With(Ether(kOwnEth, token, "1000"), [](auto& e) { e.input = kTransfer; }),
            Paid(Entry("ETH", "0.000000000000001", true, { kOwnEth }, { token }), kGas) },
        { "a transfer call whose address word has more than an address is no token transfer",
            With(Ether(kOwnEth, token, "0"), [](auto& e) { e.input = "0xa9059cbb1" + kTransfer.substr(11); }),
            Paid(Entry("ETH", "0", true, { kOwnEth }, { token }), kGas) },
        { "the main network's token on the test network is no known token",
            With(Ether(kOwnEth, "0xdac17f958d2ee523a2206206994597c13d831ec7", "0"), [](auto& e) { e.input = kTransfer; }),
            Paid(Entry("ETH", "0", true, { kOwnEth }, { "0xdac17f958d2ee523a2206206994597c13d831ec7" }), kGas) },
        { "an own approval of the known token stays an approval",
            With(Ether(kOwnEth, token, "0"), [](auto& e) { e.input = kApprove; }),
            Paid(Entry("ETH", "0", true, { kOwnEth }, { approval, token }), kGas) },
        { "another's transfer call to the own address is not listed",
            With(Ether(kOther, kOwnEth, "0"), [](auto& e) { e.input = kTransfer; }), std::nullopt },
        { "the approve selector with a word short is no approval",
            With(Ether(kOwnEth, kContract, "0"), [](auto& e) { e.input = kApprove.substr(0, kApprove.size() - 64); }),
            Paid(Entry("ETH", "0", true, { kOwnEth }, { kContract }), kGas) },
        { "a creation whose code starts like an approval stays a creation",
            With(Ether(kOwnEth, "", "0"), [](auto& e) { e.input = kApprove; e.contractAddress = kContract; }),
            Paid(Entry("ETH", "0", true, { kOwnEth }, { creation, kContract }), kGas) },
        { "another's approval naming the own address is not listed",
            With(Ether(kOther, kOwnEth, "0"), [](auto& e) { e.input = kApprove; }), std::nullopt },
        { "another's call without value", Ether(kOther, kOwnEth, "0"), std::nullopt },
        { "\"00\" is a value too", Ether(kOwnEth, kContract, "00"), Paid(Entry("ETH", "0", true, { kOwnEth }, { kContract }), kGas) },
        { "contract creation", With(Ether(kOwnEth, "", "5000000000000000000"), [](auto& e) { e.contractAddress = kContract; }),
            Paid(Entry("ETH", "5", true, { kOwnEth }, { creation, kContract }), kGas) },
        { "the gas price the explorer gives, times the gas used",
            With(Ether(kOwnEth, kOther, "0"), [](auto& e) { e.gasUsed = "53017"; e.gasPrice = "1875000007"; }),
            Paid(Entry("ETH", "0", true, { kOwnEth }, { kOther }), "0.000099406875371119") },
        { "own gas unreadable", With(Ether(kOwnEth, kOther, "1"), [](auto& e) { e.gasPrice = ""; }), std::nullopt },
        { "another's gas is no matter", With(Ether(kOther, kOwnEth, "1"), [](auto& e) { e.gasUsed = "x"; }),
            Entry("ETH", "0.000000000000000001", false, { kOther }, { kOwnEth }) },
        { "no confirmation is not mined", With(Ether(kOther, kOwnEth, "2000000000000000000"), [](auto& e) { e.confirmations = "0"; }),
            Entry("ETH", "2", false, { kOther }, { kOwnEth }, false) },
        { "one confirmation is mined", With(Ether(kOther, kOwnEth, "2000000000000000000"), [](auto& e) { e.confirmations = "1"; }),
            Entry("ETH", "2", false, { kOther }, { kOwnEth }) },
        { "an own failed transaction moved nothing but paid its gas",
            With(Ether(kOwnEth, kOther, "3000000000000000000"), [](auto& e) { e.isError = "1"; }),
            Paid(Entry("ETH", "0", true, { kOwnEth }, { kOther }), kGas) },
        { "to itself: the value stayed, the gas left", Ether(kOwnEthMixed, kOwnEth, "1000000000000000000"),
            Paid(Entry("ETH", "0", true, { kOwnEthMixed }, { kOwnEth }), kGas) },
        { "another's failed transaction paid the own address nothing",
            With(Ether(kOther, kOwnEth, "3000000000000000000"), [](auto& e) { e.isError = "1"; }), std::nullopt },
        { "empty time stamp", With(Ether(kOther, kOwnEth, "1"), [](auto& e) { e.timeStamp = ""; }), std::nullopt },
        { "time stamp beyond 64 bits", With(Ether(kOther, kOwnEth, "1"), [](auto& e) { e.timeStamp = "99999999999999999999"; }), std::nullopt },
        { "confirmations without digits", With(Ether(kOther, kOwnEth, "1"), [](auto& e) { e.confirmations = "many"; }), std::nullopt },
        { "value with a letter", Ether(kOther, kOwnEth, "12a"), std::nullopt },
        { "value in hex", Ether(kOther, kOwnEth, "0x10"), std::nullopt },
        { "negative value", Ether(kOther, kOwnEth, "-1"), std::nullopt },
        { "value beyond 256 bits",
            Ether(kOther, kOwnEth, "115792089237316195423570985008687907853269984665640564039457584007913129639936"), std::nullopt },
    });
}

EthInternalHistoryElement Internal(const std::string& from, const std::string& to, const std::string& value)
{
    EthInternalHistoryElement element;
    element.hash = "0xe1";
    element.timeStamp = "1700000100";
    element.from = from;
    element.to = to;
    element.value = value;
    return element;
}

TEST(HistoryDataExtractorTest, InternalEtherTransactions)
{
    const char* consumption = kContractConsumptionMarker;
    const char* creation = kContractCreationMarker;
    RunCases<EthInternalHistoryElement>({
        { "refund from a contract, mined without confirmations", Internal(kContract, kOwnEth, "250000000000000000"),
            Entry("ETH", "0.25", false, { consumption, kContract }, { kOwnEth }) },
        { "from own", Internal(kOwnEthMixed, kOther, "1000000000000000000"),
            Entry("ETH", "1", true, { consumption, kOwnEthMixed }, { kOther }) },
        { "a contract made by contract code with own Ether, the explorer's receiver empty",
            With(Internal(kOwnEth, "", "1000000000000000000"), [](auto& e) { e.contractAddress = kContract; }),
            Entry("ETH", "1", true, { consumption, kOwnEth }, { creation, kContract }) },
        { "no value", Internal(kContract, kOwnEth, "0"), std::nullopt },
        { "negative time stamp", With(Internal(kContract, kOwnEth, "1"), [](auto& e) { e.timeStamp = "-5"; }), std::nullopt },
        { "value with blanks", Internal(kContract, kOwnEth, " 1"), std::nullopt },
    });
}

Erc20HistoryElement Token(const std::string& from, const std::string& to, const std::string& value)
{
    Erc20HistoryElement element;
    element.hash = "0xe1";
    element.timeStamp = "1700000100";
    element.from = from;
    element.to = to;
    element.value = value;
    element.contractAddress = kalvren::ethereum::erc20::tables::kTestnetUsdtAddress;
    element.tokenSymbol = "USDT";
    element.tokenDecimal = "6";
    element.confirmations = "40";
    return element;
}

TEST(HistoryDataExtractorTest, TokenTransfersTakeTheirCurrencyFromTheContract)
{
    RunCases<Erc20HistoryElement>({
        { "received 1.5 USDT", Token(kOther, kOwnEth, "1500000"),
            Entry("USDT", "1.5", false, { kOther }, { kOwnEth }) },
        { "sent", Token(kOwnEth, kOther, "2000000"), Entry("USDT", "2", true, { kOwnEth }, { kOther }) },
        { "zero value is not skipped", Token(kOther, kOwnEth, "0"), Entry("USDT", "0", false, { kOther }, { kOwnEth }) },
        { "contract address in upper case",
            With(Token(kOther, kOwnEth, "1"), [](auto& e) { e.contractAddress = "0XE78A0F7E598CC8B0BB87894B0F60DD2A88D6A8AB"; }),
            Entry("USDT", "0.000001", false, { kOther }, { kOwnEth }) },
        { "the token's own symbol and decimals are not trusted",
            With(Token(kOther, kOwnEth, "1500000"), [](auto& e) { e.tokenSymbol = "ETH"; e.tokenDecimal = "18"; }),
            Entry("USDT", "1.5", false, { kOther }, { kOwnEth }) },
        { "a stranger's contract calling itself USDT",
            With(Token(kOther, kOwnEth, "1500000"), [](auto& e) { e.contractAddress = kContract; }), std::nullopt },
        { "the main network's contract on the test network",
            With(Token(kOther, kOwnEth, "1500000"), [](auto& e) { e.contractAddress = "0xdac17f958d2ee523a2206206994597c13d831ec7"; }),
            std::nullopt },
        { "sent to a swap contract: the receiver is no contract made",
            Token(kOwnEth, kContract, "2000000"), Entry("USDT", "2", true, { kOwnEth }, { kContract }) },
        { "one confirmation is mined", With(Token(kOther, kOwnEth, "1"), [](auto& e) { e.confirmations = "1"; }),
            Entry("USDT", "0.000001", false, { kOther }, { kOwnEth }) },
        { "no confirmation", With(Token(kOther, kOwnEth, "1"), [](auto& e) { e.confirmations = "0"; }),
            Entry("USDT", "0.000001", false, { kOther }, { kOwnEth }, false) },
        { "confirmations missing", With(Token(kOther, kOwnEth, "1"), [](auto& e) { e.confirmations = ""; }), std::nullopt },
        { "value with a point", Token(kOther, kOwnEth, "1.5"), std::nullopt },
    });
}

TEST(HistoryDataExtractorTest, EntriesKeepTheOrderOfFeedingAndBadElementsDropOut)
{
    HistoryDataExtractor extractor(kOwnEth, *GetCurrencyUnitFromCode("ETH"));
    extractor.addTransaction(With(Ether(kOther, kOwnEth, "1000000000000000000"), [](auto& e) { e.hash = "0xa"; }));
    extractor.addTransaction(Ether(kOther, kOwnEth, "oops"));
    extractor.addTransaction(With(Internal(kContract, kOwnEth, "2000000000000000000"), [](auto& e) { e.hash = "0xb"; }));
    extractor.addTransaction(With(Token(kOther, kOwnEth, "1"), [](auto& e) { e.contractAddress = kOther; }));
    extractor.addTransaction(With(Token(kOther, kOwnEth, "3000000"), [](auto& e) { e.hash = "0xa"; }));

    const AddressHistory& history = extractor.getHistoryData();
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0].tx_hash, "0xa");
    EXPECT_EQ(history[0].currency_name, "ETH");
    EXPECT_EQ(history[1].tx_hash, "0xb");
    EXPECT_EQ(history[2].tx_hash, "0xa");
    EXPECT_EQ(history[2].amount, "3");
}

// What a history adds up to rests on each entry's share: what a sent one took out with its fee.
TEST(HistoryDataExtractorTest, WhatLeftIsTheSentAmountAndItsFee)
{
    const struct {
        const char* name;
        AddressHistoryEntry entry;
        std::optional<uint256_t> left;
    } cases[] = {
        { "sent with a fee", Paid(Btc("0.1", true, { kOwn }, { kAlice }), "0.0000141"), uint256_t(10001410) },
        { "received: nothing left", Paid(Btc("0.5", false, { kAlice }, { kOwn }), "0.0001"), uint256_t(0) },
        { "no fee", Paid(Btc("0.1", true, { kOwn }, { kAlice }), "0"), uint256_t(10000000) },
        { "fee no amount", Paid(Btc("0.1", true, { kOwn }, { kAlice }), "-1"), std::nullopt },
        { "amount no amount", Btc("1e3", true, { kOwn }, { kAlice }), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LeftBaseUnits(c.entry, 8), c.left);
    }
    // A row stored before fees were kept.
    AddressHistoryEntry unknown = Btc("0.1", true, { kOwn }, { kAlice });
    unknown.fee.reset();
    EXPECT_EQ(LeftBaseUnits(unknown, 8), uint256_t(10000000));
}

} // namespace history_data_extractor_test
