#include "ethereum/RedeemScan.h"

#include "common/HexText.h"
#include "common/Log.h"
#include "utils/Utils.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace kalvren::ethereum {
namespace {

constexpr unsigned kWindowBlocks = 30;

std::optional<std::uint64_t> ReadTimeStamp(const std::string& text)
{
    if (text.empty() || text.size() > std::numeric_limits<std::uint64_t>::digits10
        || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        return std::nullopt;
    return std::stoull(text);
}

bool OlderThan(const uint128_t& timeStamp, const std::optional<long long>& bound)
{
    return bound && *bound > 0 && timeStamp < uint128_t(*bound);
}

} // namespace

std::optional<etherscan::eth_history::EthHistoryElement> FindRedeemTransaction(
    const RedeemScanTarget& target, const RedeemScanQueries& queries)
{
    uint128_t end = queries.currentBlock();
    while (true) {
        const uint128_t start = end < kWindowBlocks ? uint128_t(0) : end - kWindowBlocks;
        const auto transactions = queries.transactions(start, end);
        for (auto element = transactions.rbegin(); element != transactions.rend(); ++element) {
            const auto timeStamp = ReadTimeStamp(element->timeStamp);
            if (!timeStamp) {
                KLOG(kalvren::log::Accounts, kalvren::log::warning)
                    << "redeem scan skips transaction " << element->hash << " with time stamp \"" << element->timeStamp
                    << "\"";
                continue;
            }
            if (OlderThan(*timeStamp, target.minTimeStamp))
                return std::nullopt;
            const std::string hash = target.hashFunction(common::WithoutHexPrefix(element->input));
            if (utils::SameTextIgnoringCase(hash, target.secretHash)
                && utils::SameTextIgnoringCase(element->to, target.contractAddress))
                return *element;
        }
        if (end <= kWindowBlocks)
            return std::nullopt;
        // The next window ends at this one's first block: when even that is older than the bound,
        // so is everything further back, and walking on would cost a request per window.
        if (target.minTimeStamp && OlderThan(queries.blockTime(start), target.minTimeStamp))
            return std::nullopt;
        end -= kWindowBlocks;
    }
}

} // namespace kalvren::ethereum
