#include "history/AddressHistoryEntry.h"

#include "currency/BaseUnits.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace kalvren::core {

bool operator==(const AddressHistoryEntry& left, const AddressHistoryEntry& right)
{
    return left.tx_hash == right.tx_hash && left.amount == right.amount && left.currency_name == right.currency_name
        && left.direction == right.direction && left.from == right.from && left.to == right.to
        && left.timestamp == right.timestamp && left.mined == right.mined && left.fee == right.fee;
}

std::optional<uint256_t> LeftBaseUnits(const AddressHistoryEntry& entry, unsigned decimals)
{
    if (!entry.direction)
        return uint256_t(0);
    const std::optional<uint256_t> amount = ParseBaseUnits(entry.amount, decimals);
    const std::optional<uint256_t> fee = ParseBaseUnits(entry.fee.value_or("0"), decimals);
    if (!amount || !fee || *fee > std::numeric_limits<uint256_t>::max() - *amount)
        return std::nullopt;
    return *amount + *fee;
}

void MarkTokenCall(AddressHistoryEntry& entry, const std::string& marker)
{
    if (!entry.to || entry.to->empty())
        return;
    const std::string markers[]
        = { kContractCreationMarker, kContractConsumptionMarker, kTokenApprovalMarker, kTokenTransferMarker };
    if (std::find(std::begin(markers), std::end(markers), entry.to->front()) != std::end(markers))
        return;
    entry.to->insert(entry.to->begin(), marker);
}

} // namespace kalvren::core
