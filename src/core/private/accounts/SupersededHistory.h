#pragma once

#include "history/AddressHistoryEntry.h"

#include <QStringList>

namespace kalvren {

// Takes out of the stored history the Bitcoin-like transactions that no block can take any more
// (KalvrenDatabase::GetSupersededTransactionHashes: a claim replaced by one paying more, or one
// whose rival spend is mined), and out of `history`, a pass's entries, so that the rows add up to
// what the chain holds. The hashes taken out; none when the database fails (logged). Runs on the
// calling thread.
QStringList DropSupersededHistory(core::AddressHistory& history);

} // namespace kalvren
