#pragma once

#include "electrum/TransactionVerbose.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace kalvren::core {

// A Bitcoin transaction together with the transactions whose outputs it spends, so that the
// senders of its inputs are known.
struct BtcTransactionAnalyseData {
    // In input order, for each input whose previous transaction could be fetched: the index of
    // the output the input spends, and that previous transaction. Coinbase inputs have none.
    std::vector<std::pair<std::int64_t, electrum::transaction_verbose::TransactionVerbose>> previous_transactions;
    electrum::transaction_verbose::TransactionVerbose transaction;
};

} // namespace kalvren::core
