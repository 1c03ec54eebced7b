#include "history/HistoryDataExtractor.h"

#include "common/Log.h"
#include "currency/AmountText.h"
#include "currency/CurrencyCatalogue.h"
#include "ethereum/TokenRegistry.h"
#include "utils/Utils.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace kalvren::core {
namespace {

using electrum::transaction_verbose::TransactionVerbose;
using electrum::transaction_verbose::Vout;

// The explorer lists transactions of blocks only, each with at least one confirmation; a count
// below that is no block of the chain.
constexpr std::int64_t kMinedConfirmations = 1;

void LogSkipped(const char* kind, const std::string& hash, const std::string& reason)
{
    KLOG(log::Accounts, log::warning) << kind << " " << hash << " left out of the history: " << reason;
}

// Decimal texts as the standard conversions read them: leading blanks skipped, digits up to
// the first other character; no digit at all, or a number beyond the type, gives nothing.
std::optional<std::int64_t> SignedDecimal(const std::string& text)
{
    try {
        return static_cast<std::int64_t>(std::stoll(text));
    } catch (const std::logic_error&) {
        return std::nullopt;
    }
}

std::optional<std::int64_t> UnsignedDecimal(const std::string& text)
{
    try {
        const unsigned long long value = std::stoull(text);
        if (value > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(value);
    } catch (const std::logic_error&) {
        return std::nullopt;
    }
}

// An amount in base units: decimal digits only, within 256 bits. Anything else would be
// misread (the integer library takes "0x" as hex, a leading 0 as octal, and wraps overflow).
std::optional<uint256_t> BaseUnits(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    const uint256_t max = std::numeric_limits<uint256_t>::max();
    uint256_t value = 0;
    for (const char character : text) {
        if (character < '0' || character > '9')
            return std::nullopt;
        const unsigned digit = static_cast<unsigned>(character - '0');
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

const Vout& SpentOutput(const std::pair<std::int64_t, TransactionVerbose>& previous)
{
    return previous.second.vout[static_cast<std::size_t>(previous.first)];
}

// Why the previous transactions cannot stand for the spent outputs, or nothing when they can.
std::optional<std::string> FindBitcoinFault(const BtcTransactionAnalyseData& data)
{
    for (const auto& [index, previous] : data.previous_transactions) {
        if (index < 0 || static_cast<std::uint64_t>(index) >= previous.vout.size())
            return "an input spends output " + std::to_string(index) + " of " + previous.txid + ", which has "
                + std::to_string(previous.vout.size()) + " outputs";
    }
    for (const Vout& output : data.transaction.vout) {
        if (!(output.value >= 0))
            return "output " + std::to_string(output.n) + " has a negative value";
    }
    return std::nullopt;
}

// Whole satoshi: the server gives values as coins in binary floating point.
std::int64_t Satoshi(double coins)
{
    return static_cast<std::int64_t>(std::llround(coins * 1e8));
}

// What the inputs spent beyond what the outputs pay, in satoshi; 0 unless every spent output is
// known (the fee would come out too low).
uint256_t BitcoinFee(const BtcTransactionAnalyseData& data)
{
    if (data.previous_transactions.size() != data.transaction.vin.size())
        return 0;
    std::int64_t spent = 0;
    for (const auto& previous : data.previous_transactions)
        spent += Satoshi(SpentOutput(previous).value);
    std::int64_t paid = 0;
    for (const Vout& output : data.transaction.vout)
        paid += Satoshi(output.value);
    return spent > paid ? uint256_t(spent - paid) : uint256_t(0);
}

// What a transaction of the own address cost it in gas, in wei; nothing when the explorer's
// numbers are unreadable.
std::optional<uint256_t> GasCost(const etherscan::eth_history::EthHistoryElement& element)
{
    const auto used = BaseUnits(element.gasUsed);
    const auto price = BaseUnits(element.gasPrice);
    if (!used || !price)
        return std::nullopt;
    return *used * *price;
}

} // namespace

HistoryDataExtractor::HistoryDataExtractor(std::string ownAddress, const api::CurrencyUnit& coin)
    : own_address(std::move(ownAddress)), m_coin(coin)
{
}

bool HistoryDataExtractor::IsOwnEthereumAddress(const std::string& address) const
{
    return utils::SameTextIgnoringCase(address, own_address);
}

void HistoryDataExtractor::addTransaction(const BtcTransactionAnalyseData& data)
{
    const TransactionVerbose& transaction = data.transaction;
    if (const auto fault = FindBitcoinFault(data)) {
        LogSkipped("Bitcoin transaction", transaction.txid, *fault);
        return;
    }
    AddressHistoryEntry common;
    common.tx_hash = transaction.txid;
    common.currency_name = m_coin.code.toStdString();
    common.timestamp = transaction.time.value_or(0);
    common.mined = transaction.confirmations.value_or(0) > 0;
    const auto amountOf = [&](const Vout& output) { return FormatDecimal(float100_t(output.value), m_coin.decimals); };

    // A coinbase input spends nothing: its outputs are received from no one, never sent by us.
    const bool coinbase = std::any_of(transaction.vin.begin(), transaction.vin.end(),
        [](const auto& input) { return input.txid.empty(); });

    for (const Vout& output : transaction.vout) {
        for (const std::string& address : output.scriptPubKey.addresses) {
            if (address != own_address)
                continue;
            std::vector<std::string> senders;
            for (const auto& previous : data.previous_transactions) {
                for (const std::string& sender : SpentOutput(previous).scriptPubKey.addresses) {
                    if (sender != own_address)
                        senders.push_back(sender);
                }
            }
            if (senders.empty() && !coinbase)
                continue;
            AddressHistoryEntry entry = common;
            entry.direction = false;
            entry.amount = amountOf(output);
            entry.from = std::move(senders);
            entry.to = std::vector<std::string> { own_address };
            entry.fee = "0";
            history.push_back(std::move(entry));
        }
    }

    if (transaction.vin.empty() || coinbase)
        return;
    // Sent only when no known spent output belongs to someone else.
    for (const auto& input : transaction.vin) {
        for (const auto& previous : data.previous_transactions) {
            if (previous.first != input.vout)
                continue;
            const auto& spenders = SpentOutput(previous).scriptPubKey.addresses;
            if (std::any_of(spenders.begin(), spenders.end(), [&](const auto& a) { return a != own_address; }))
                return;
        }
    }
    const std::string fee = FormatAmount(BitcoinFee(data), m_coin, -1);
    const std::size_t firstSent = history.size();
    for (const Vout& output : transaction.vout) {
        std::vector<std::string> receivers;
        for (const std::string& address : output.scriptPubKey.addresses) {
            if (address != own_address)
                receivers.push_back(address);
        }
        if (receivers.empty())
            continue;
        AddressHistoryEntry entry = common;
        entry.direction = true;
        entry.amount = amountOf(output);
        entry.from = std::vector<std::string> { own_address };
        entry.to = std::move(receivers);
        entry.fee = history.size() == firstSent ? fee : "0";
        history.push_back(std::move(entry));
    }
    // Paid only to itself, the address still paid the fee.
    if (history.size() == firstSent && fee != "0") {
        AddressHistoryEntry entry = common;
        entry.direction = true;
        entry.amount = "0";
        entry.from = std::vector<std::string> { own_address };
        entry.to = std::vector<std::string> { own_address };
        entry.fee = fee;
        history.push_back(std::move(entry));
    }
}

void HistoryDataExtractor::addTransaction(const etherscan::eth_history::EthHistoryElement& element)
{
    const bool sent = IsOwnEthereumAddress(element.from);
    const bool failed = element.isError == "1";
    // Another's call that moved no Ether to the own address; the own address pays gas for each
    // of its own, failed or not.
    if (!sent && (failed || element.value == "0"))
        return;
    const auto timestamp = SignedDecimal(element.timeStamp);
    const auto confirmations = SignedDecimal(element.confirmations);
    const auto value = BaseUnits(element.value);
    const auto gas = sent ? GasCost(element) : std::optional<uint256_t>(0);
    if (!timestamp || !confirmations || !value || !gas) {
        LogSkipped("Ether transaction", element.hash, "unreadable timeStamp, confirmations, value or gas");
        return;
    }
    AddressHistoryEntry entry;
    entry.tx_hash = element.hash;
    // A failed transaction moved no value, and one to the own address kept it.
    const bool kept = failed || (sent && IsOwnEthereumAddress(element.to));
    entry.amount = kept ? "0" : FormatAmount(*value, m_coin, -1);
    entry.fee = FormatAmount(*gas, m_coin, -1);
    entry.currency_name = m_coin.code.toStdString();
    entry.direction = sent;
    entry.from = std::vector<std::string> { element.from };
    if (!element.contractAddress.empty())
        entry.to = std::vector<std::string> { kContractCreationMarker, element.contractAddress };
    else
        entry.to = std::vector<std::string> { element.to };
    // Without its label a token call reads as a fee paid to a contract for nothing.
    if (const auto marker = sent ? TokenCallMarker(element) : std::nullopt)
        MarkTokenCall(entry, *marker);
    entry.timestamp = *timestamp;
    entry.mined = *confirmations >= kMinedConfirmations;
    history.push_back(std::move(entry));
}

void HistoryDataExtractor::addTransaction(const etherscan::eth_internal_history::EthInternalHistoryElement& element)
{
    if (element.value == "0")
        return;
    const auto timestamp = UnsignedDecimal(element.timeStamp);
    const auto value = BaseUnits(element.value);
    if (!timestamp || !value) {
        LogSkipped("Internal Ether transaction", element.hash, "unreadable timeStamp or value");
        return;
    }
    AddressHistoryEntry entry;
    entry.tx_hash = element.hash;
    entry.amount = FormatAmount(*value, m_coin, -1);
    entry.currency_name = m_coin.code.toStdString();
    entry.direction = IsOwnEthereumAddress(element.from);
    entry.from = std::vector<std::string> { kContractConsumptionMarker, element.from };
    // A contract made by contract code has no receiver of its own, only its address.
    if (!element.contractAddress.empty())
        entry.to = std::vector<std::string> { kContractCreationMarker, element.contractAddress };
    else
        entry.to = std::vector<std::string> { element.to };
    entry.timestamp = *timestamp;
    // The explorer lists internal transactions of mined blocks only.
    entry.mined = true;
    // The gas is on the transaction that ran the contract.
    entry.fee = "0";
    history.push_back(std::move(entry));
}

void HistoryDataExtractor::addTransaction(const etherscan::erc20_history::Erc20HistoryElement& element)
{
    // The token is known by its contract alone: symbol and decimals are the contract's own
    // claims, which any contract can make.
    const auto code = ethereum::erc20::FindNameByAddress(element.contractAddress);
    if (!code) {
        LogSkipped("Token transfer", element.hash, "unknown token contract " + element.contractAddress);
        return;
    }
    const api::CurrencyUnit* token = GetCurrencyUnitFromCode(*code);
    if (token == nullptr) {
        LogSkipped("Token transfer", element.hash, "no currency " + *code);
        return;
    }
    const auto timestamp = UnsignedDecimal(element.timeStamp);
    const auto confirmations = SignedDecimal(element.confirmations);
    const auto value = BaseUnits(element.value);
    if (!timestamp || !confirmations || !value) {
        LogSkipped("Token transfer", element.hash, "unreadable timeStamp, confirmations or value");
        return;
    }
    AddressHistoryEntry entry;
    entry.tx_hash = element.hash;
    entry.amount = FormatAmount(*value, *token, -1);
    entry.currency_name = *code;
    entry.direction = IsOwnEthereumAddress(element.from);
    // A transfer names its sender and its receiver only: neither is a contract made or used up.
    entry.from = std::vector<std::string> { element.from };
    entry.to = std::vector<std::string> { element.to };
    entry.timestamp = *timestamp;
    entry.mined = *confirmations >= kMinedConfirmations;
    // The gas of a token transfer is Ether, listed with the transaction of the Ether address.
    entry.fee = "0";
    history.push_back(std::move(entry));
}

std::optional<std::string> TokenCallMarker(const etherscan::eth_history::EthHistoryElement& element)
{
    if (etherscan::eth_history::IsTokenApproval(element))
        return kTokenApprovalMarker;
    if (etherscan::eth_history::IsTokenTransfer(element))
        return kTokenTransferMarker;
    return std::nullopt;
}

} // namespace kalvren::core
