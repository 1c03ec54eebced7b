#include "accounts/NonceBook.h"

#include "common/Clock.h"
#include "common/ProcessStore.h"
#include "utils/Utils.h"

#include <limits>

namespace kalvren {
namespace {

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

} // namespace

NonceBook& NonceBook::Instance()
{
    return common::ProcessStore<NonceBook>::Get("The nonce book");
}

std::string NonceBook::KeyOf(const std::string& address) { return utils::StdStringToLower(address); }

uint256_t NonceBook::Lease(const std::string& address, const uint256_t& nodeCount)
{
    const std::int64_t now = common::Clock::NowSecs();
    std::lock_guard<std::mutex> lock(m_mutex);
    Holds& holds = m_addresses[KeyOf(address)];
    // A lease nobody keeps is free again after a while, and so is a sent nonce the node never
    // came to count (a dropped transaction): holding it for ever would leave a gap that stalls
    // every later transaction. A hold below the node's count stays until then all the same:
    // another build's count may have been asked before this nonce was sent, and lag behind.
    for (auto it = holds.begin(); it != holds.end();)
        it = it->second.expiresAt <= now ? holds.erase(it) : std::next(it);

    uint256_t nonce = nodeCount;
    for (auto it = holds.find(nonce); it != holds.end() && it->first == nonce; ++it)
        ++nonce;
    holds[nonce] = Hold { false, now + kLeaseSeconds };
    return nonce;
}

template <typename Change>
void NonceBook::ChangeUnsentHold(const std::string& address, const uint256_t& nonce, Change change)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto holds = m_addresses.find(KeyOf(address));
    if (holds == m_addresses.end())
        return;
    const auto hold = holds->second.find(nonce);
    if (hold != holds->second.end() && !hold->second.sent)
        change(holds->second, hold);
}

void NonceBook::Keep(const std::string& address, const uint256_t& nonce)
{
    ChangeUnsentHold(address, nonce, [](Holds&, Holds::iterator hold) { hold->second.expiresAt = kNever; });
}

void NonceBook::MarkSent(const std::string& address, const uint256_t& nonce)
{
    const std::int64_t now = common::Clock::NowSecs();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_addresses[KeyOf(address)][nonce] = Hold { true, now + kLeaseSeconds };
}

void NonceBook::Release(const std::string& address, const uint256_t& nonce)
{
    ChangeUnsentHold(address, nonce, [](Holds& holds, Holds::iterator hold) { holds.erase(hold); });
}

} // namespace kalvren
