#include "accounts/BitcoinHtlcBuilder.h"

#include "accounts/BitcoinFeeEstimate.h"
#include "accounts/SigningKey.h"
#include "bitcoin/Codecs.h"
#include "bitcoin/Dust.h"
#include "bitcoin/Endorsement.h"
#include "common/Log.h"
#include "crypto/Hashes.h"
#include "crypto/Hex.h"
#include "keys/SegwitAddr.h"
#include "utils/Utils.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace kalvren {
namespace {

// Below 0xfffffffe: the spend may be replaced by one paying more (a claim re-priced while fees
// rise), and the lock time of a refund counts.
constexpr std::uint32_t kReplaceableSequence = 0xfffffffd;
constexpr std::size_t kRedeemWitnessItems = 5;
constexpr std::size_t kSecretBytes = 32;
const char* const kHtlcBuildFailed = "Failed to build HTLC transaction for BTC";
constexpr std::uint32_t kMinTimeLock = 500000000;
constexpr std::uint32_t kMaxTimeLock = 0x7fffffff;

bool IsLowerHex(const QString& text, int length)
{
    return text.size() == length
        && std::all_of(text.begin(), text.end(), [](QChar c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The lock time's text holds its four bytes least significant first. Only a time the script's
// check can pass is taken: below 500000000 the number counts blocks, and with the top bit set
// the script number is negative, so the refund branch could never run.
bool IsRefundableLockTime(const QString& text)
{
    bool parsed = false;
    const std::uint32_t bigEndian = text.toUInt(&parsed, 16);
    if (!parsed)
        return false;
    const std::uint32_t value = ((bigEndian & 0xff) << 24) | ((bigEndian & 0xff00) << 8) | ((bigEndian >> 8) & 0xff00)
        | (bigEndian >> 24);
    return value >= kMinTimeLock && value <= kMaxTimeLock;
}

[[noreturn]] void FailHtlcBuild(const std::string& reason = std::string())
{
    const std::string text = reason.empty() ? kHtlcBuildFailed : std::string(kHtlcBuildFailed) + ", " + reason;
    KLOG(log::Accounts, log::error) << text;
    throw std::runtime_error(text);
}

// A spend of the HTLC is never given up for its fee: it is refused now, with a log line, and
// tried again at a later pass.
[[noreturn]] void PostponeSpend(bool refund, const std::string& reason)
{
    const std::string text
        = std::string(refund ? "BTC refund" : "BTC redeem") + " postponed, to be tried again later: " + reason;
    KLOG(log::Accounts, log::warning) << text;
    throw SpendPostponed(text);
}

// Strict hex with an optional "0x": the spend carries these bytes, so a text of another form
// is refused rather than guessed at. The text may be the secret, so no copy of it is left.
std::optional<std::vector<std::uint8_t>> DecodeHexText(const std::string& text)
{
    const bool prefixed = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (!prefixed)
        return bitcoin::DecodeBase16(text);
    std::string digits = text.substr(2);
    const utils::WipedOnExit<std::string> wiper { digits };
    return bitcoin::DecodeBase16(digits);
}

// The redeem branch's witness, selected by a 0x01. Built item by item so that the secret is
// copied once, into the witness, with no temporary list left behind.
bitcoin::Witness RedeemWitness(const std::vector<std::uint8_t>& endorsement, const std::vector<std::uint8_t>& publicKey,
    const std::vector<std::uint8_t>& secret, const bitcoin::Script& script)
{
    std::vector<std::vector<std::uint8_t>> items;
    items.reserve(kRedeemWitnessItems);
    items.push_back(endorsement);
    items.push_back(publicKey);
    items.push_back(secret);
    items.push_back({ 0x01 });
    items.push_back(script.GetBytes());
    return bitcoin::Witness(std::move(items));
}

} // namespace

BitcoinHtlcBuilder::BitcoinHtlcBuilder(std::string derivationPath, std::string bech32Prefix)
    : m_derivationPath(std::move(derivationPath))
    , m_bech32Prefix(std::move(bech32Prefix))
{
}

std::string BitcoinHtlcBuilder::ContractCode(const core::api::HtlcConstructionData& data)
{
    // The texts come from the other party: a text of another form would make a script that
    // locks the coins for good.
    if (!IsLowerHex(data.secret_hash, 64) || !IsLowerHex(data.redeem_address, 40) || !IsLowerHex(data.lock_time, 8)
        || !IsLowerHex(data.refund_address, 40))
        throw std::invalid_argument("malformed HTLC construction data");
    if (!IsRefundableLockTime(data.lock_time))
        throw std::invalid_argument("HTLC lock time is no time the refund can pass");
    return "6382012088a820" + data.secret_hash.toStdString() + "8876a914" + data.redeem_address.toStdString() + "6704"
        + data.lock_time.toStdString() + "b17576a914" + data.refund_address.toStdString() + "6888ac";
}

std::string BitcoinHtlcBuilder::LocationAddress(const std::string& script) const
{
    const crypto::Hash256 program = crypto::Sha256(crypto::DecodeHex(script));
    const std::string address
        = segwit_addr::encode(m_bech32Prefix, 0, std::vector<std::uint8_t>(program.begin(), program.end()));
    if (address.empty())
        throw std::runtime_error("Failed to create contract");
    return address;
}

BitcoinAccount::TransactionData BitcoinHtlcBuilder::Spend(BitcoinAccount::HtlcType type, const std::string& txHash,
    int vout, const std::string& script, const std::string& amount, std::uint32_t lockTime, const std::string& secret,
    std::optional<std::uint64_t> fee, const std::function<std::uint64_t()>& estimatedRate) const
{
    const bool refund = type == BitcoinAccount::HtlcType::Refund;
    std::uint64_t feeRate = 0;
    if (!fee) {
        try {
            feeRate = estimatedRate();
        } catch (const FeeRefused& error) {
            PostponeSpend(refund, error.what());
        }
    }

    const auto value = bitcoin::DecodeBase10(amount, 8);
    if (!value)
        FailHtlcBuild("satoshis amount not calculated");
    if (*value == 0)
        FailHtlcBuild("satoshis amount is zero");
    const auto fundingHash = bitcoin::DecodeHash(txHash);
    if (!fundingHash || vout < 0)
        FailHtlcBuild("funding output is malformed");
    const auto scriptBytes = DecodeHexText(script);
    if (!scriptBytes || scriptBytes->empty())
        FailHtlcBuild("script is not hex");
    std::vector<std::uint8_t> secretBytes;
    const utils::WipedOnExit<std::vector<std::uint8_t>> wiper { secretBytes };
    if (type == BitcoinAccount::HtlcType::Redeem) {
        // Moved out at once, so that the wiper holds the only copy, even of a malformed one.
        if (auto decoded = DecodeHexText(secret))
            secretBytes = std::move(*decoded);
        // The script takes nothing but a 32-byte secret; another one would only be refused.
        if (secretBytes.size() != kSecretBytes)
            FailHtlcBuild("secret is malformed");
    }

    const SigningKey key(m_derivationPath);
    if (!key.IsValid())
        FailHtlcBuild("failed to create endorsement for BTC");
    const bitcoin::Script ownScript = bitcoin::Script::PayWitnessKeyHash(crypto::Hash160Of(key.PublicKey()));
    const bitcoin::Script scriptCode(*scriptBytes);

    // The witness is not signed, so the fee is settled with a stand-in of the secret's size:
    // neither a discarded attempt nor a serialization made for sizing holds the secret. An
    // endorsement of the longest length stands in for the signature, made once the fee is settled.
    const std::vector<std::uint8_t> standIn(secretBytes.size());
    const std::vector<std::uint8_t> endorsementStandIn(bitcoin::kMaxEndorsementSize);
    std::uint64_t assumedFee = fee.value_or(0);
    for (int attempt = 0; attempt < kMaxFeeAttempts; ++attempt) {
        try {
            RequireFeeWithinHalf(assumedFee, *value);
        } catch (const FeeRefused& error) {
            PostponeSpend(refund, error.what());
        }
        // A dust output would only be refused by the node.
        const bitcoin::Output output(*value - assumedFee, ownScript);
        if (output.GetValue() < bitcoin::DustThreshold(output))
            FailHtlcBuild("satoshis amount is below the dust limit");
        bitcoin::Transaction transaction(2,
            { bitcoin::Input(bitcoin::OutPoint(*fundingHash, static_cast<std::uint32_t>(vout)), bitcoin::Script(),
                kReplaceableSequence) },
            { output }, refund ? lockTime : 0);
        // An empty item selects the refund branch.
        const auto witness = [&](const std::vector<std::uint8_t>& endorsement, const std::vector<std::uint8_t>& secret) {
            return refund ? bitcoin::Witness({ endorsement, key.PublicKey(), {}, scriptCode.GetBytes() })
                          : RedeemWitness(endorsement, key.PublicKey(), secret, scriptCode);
        };
        auto& input = transaction.GetInputs()[0];
        input.SetWitness(witness(endorsementStandIn, standIn));

        // A given fee is paid as it is: the stand-ins keep the size of every signed form.
        const std::uint64_t requiredFee = fee ? *fee : FeeFor(transaction.VirtualSize(), feeRate);
        if (assumedFee >= requiredFee) {
            if (!transaction.IsValid())
                FailHtlcBuild("transaction is invalid");
            const auto endorsement = bitcoin::CreateEndorsement(key.Secret(), scriptCode, transaction, 0,
                bitcoin::sighash::kAll, bitcoin::SignatureVersion::WitnessV0, *value);
            if (!endorsement)
                FailHtlcBuild("failed to create endorsement for BTC");
            input.SetWitness(witness(*endorsement, secretBytes));
            return BitcoinAccount::TransactionData { std::move(transaction), assumedFee, *value - assumedFee, *value };
        }
        assumedFee = requiredFee;
    }
    FailHtlcBuild();
}

} // namespace kalvren
