/*
 * Writes a log entry on a swap when the fee of a waiting claim goes up, and reads the two fees
 * back from such an entry. The fees travel as metadata under two keys, and an entry that carries
 * both is what marks a raise as already told. NoteRaisedFee thus depends on RaisedFeeOf to stay at
 * one entry per claim, however often the fee rises.
 */
#include "swapprocessor/ClaimNotes.h"

#include "common/Clock.h"
#include "currency/AmountText.h"

#include <QObject>

#include <algorithm>

namespace kalvren::swapprocessor {

namespace {

std::string WithUnit(const uint256_t& amount, const core::api::CurrencyUnit& unit)
{
    return core::FormatAmount(amount, unit, -1) + " " + unit.code.toStdString();
}

// The claim's words: "Taker BTC redeem".
QString ClaimWords(const peertopeer::Swap& swap, const core::api::CurrencyUnit& unit, const std::string& step)
{
    const QString party = swap.role == peertopeer::Swap::Role::Taker ? QStringLiteral("Taker") : QStringLiteral("Maker");
    return QStringLiteral("%1 %2 %3").arg(party, unit.code, QString::fromStdString(step));
}

} // namespace

void NoteRaisedFee(peertopeer::Swap& swap, const core::api::CurrencyUnit& unit, const std::string& step,
    const std::string& hash, const uint256_t& before, const uint256_t& after, const core::api::CurrencyUnit& feeUnit)
{
    const QString claim = ClaimWords(swap, unit, step);
    // The message must keep the claim words at its very start, in translations too, or this match
    // fails and each raise adds an entry. A "Taker BTC refund" still gets its own entry after a
    // "Taker BTC redeem".
    const bool told = std::any_of(swap.logs.begin(), swap.logs.end(), [&claim](const peertopeer::SwapLog& entry) {
        return RaisedFeeOf(entry) && entry.GetLog().startsWith(claim);
    });
    if (told)
        return;
    const std::string from = WithUnit(before, feeUnit);
    const std::string to = WithUnit(after, feeUnit);
    swap.AppendLog(peertopeer::SwapLog(peertopeer::SwapLog::Plain,
        QObject::tr("%1 waits for a block: its fee was raised from %2 to %3, and rises with each block it misses; tx hash: %4")
            .arg(claim, QString::fromStdString(from), QString::fromStdString(to), QString::fromStdString(hash)),
        peertopeer::SwapLog::MetaData { { { "tx hash", hash }, { kFeeBeforeKey, from }, { kFeeAfterKey, to } } },
        common::Clock::Now()));
}

std::optional<RaisedFee> RaisedFeeOf(const peertopeer::SwapLog& entry)
{
    RaisedFee fee;
    for (const auto& [key, value] : entry.GetMetaData().data) {
        if (key == kFeeBeforeKey)
            fee.before = value;
        else if (key == kFeeAfterKey)
            fee.after = value;
    }
    // Both fees are needed: an entry with one key, or with an empty value, counts as no raise.
    if (fee.before.empty() || fee.after.empty())
        return std::nullopt;
    return fee;
}

} // namespace kalvren::swapprocessor
