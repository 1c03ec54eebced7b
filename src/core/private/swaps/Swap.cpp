#include "swaps/Swap.h"

#include "common/Clock.h"
#include "utils/Utils.h"

#include <QObject>

#include <algorithm>
#include <cctype>
#include <initializer_list>

namespace kalvren::peertopeer {
namespace {

// The value at the end of `path`, or null when a level is not an object holding the next key.
const nlohmann::json* FindPath(const nlohmann::json& root, std::initializer_list<const std::string*> path)
{
    const nlohmann::json* value = &root;
    for (const std::string* key : path) {
        if (!value->is_object())
            return nullptr;
        const auto found = value->find(*key);
        if (found == value->end())
            return nullptr;
        value = &*found;
    }
    return value;
}

// The records of a side's step under `key` ("tx" or "tx_rm"), oldest first.
std::vector<nlohmann::json> TxInfosUnder(
    const nlohmann::json& notes, const std::string& side, const std::string& step, const std::string& key)
{
    const auto* records = FindPath(notes, { &side, &step, &key });
    if (!records || !records->is_array())
        return {};
    return std::vector<nlohmann::json>(records->begin(), records->end());
}

} // namespace

std::string Swap::GetStateString() const
{
    return StateText(state);
}

bool Swap::IsFinishedState() const
{
    return IsFinished(state);
}

void Swap::AppendLog(const SwapLog& entry, bool markPrevious, SwapLog::State previousState)
{
    if (markPrevious && !logs.empty())
        logs.back().SetState(previousState);
    logs.push_back(entry);
}

SwapLog* Swap::GetLastLog()
{
    return logs.empty() ? nullptr : &logs.back();
}

void Swap::UpdateLastLog(const SwapLog& entry)
{
    if (!logs.empty())
        logs.back() = entry;
}

void Swap::AppendTxInfo(const std::string& side, const std::string& step, const nlohmann::json& info)
{
    // Null levels become objects, and a missing "tx" an array, on the way.
    transaction_data[side][step]["tx"].push_back(info);
}

std::optional<nlohmann::json> Swap::GetLastTxInfo(const std::string& side, const std::string& step) const
{
    const std::string tx = "tx";
    const auto* sent = FindPath(transaction_data, { &side, &step, &tx });
    if (!sent || !sent->is_array() || sent->empty())
        return std::nullopt;
    return sent->back();
}

std::vector<nlohmann::json> Swap::GetTxInfos(const std::string& side, const std::string& step) const
{
    return TxInfosUnder(transaction_data, side, step, "tx");
}

std::vector<nlohmann::json> Swap::GetRemovedTxInfos(const std::string& side, const std::string& step) const
{
    return TxInfosUnder(transaction_data, side, step, "tx_rm");
}

void Swap::RemoveLastTxInfo(const std::string& side, const std::string& step)
{
    const std::string tx = "tx";
    const auto* sent = FindPath(transaction_data, { &side, &step, &tx });
    if (!sent || !sent->is_array() || sent->empty())
        return;
    auto& stepNotes = transaction_data[side][step];
    auto& sentMutable = stepNotes["tx"];
    stepNotes["tx_rm"].push_back(sentMutable.back());
    sentMutable.erase(sentMutable.size() - 1);
}

void Swap::ForgetLastTxInfo(const std::string& side, const std::string& step)
{
    const std::string tx = "tx";
    const auto* sent = FindPath(transaction_data, { &side, &step, &tx });
    if (!sent || !sent->is_array() || sent->empty())
        return;
    auto& sentMutable = transaction_data[side][step]["tx"];
    sentMutable.erase(sentMutable.size() - 1);
}

std::int64_t Swap::GetLastScanTime(const std::string& side, const std::string& step) const
{
    const std::string key = "last_scan_time";
    const auto* time = FindPath(scan_data, { &side, &step, &key });
    return time && time->is_number_integer() ? time->get<std::int64_t>() : 0;
}

void Swap::SetLastScanTime(const std::string& side, const std::string& step, std::int64_t time)
{
    scan_data[side][step]["last_scan_time"] = time;
}

bool Swap::GetAllowRedeemPermission(const std::string& side) const
{
    const std::string key = "allow_redeem";
    const auto* allow = FindPath(permissions_data, { &side, &key });
    return allow && allow->is_boolean() && allow->get<bool>();
}

void Swap::SetAllowRedeemPermission(const std::string& side, bool allow)
{
    permissions_data[side]["allow_redeem"] = allow;
}

bool Swap::LearnSecret(const std::string& candidate)
{
    // Compared and lowered in place: no stray copy of the secret is left behind.
    const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    if (!communication.secret_plain.empty())
        return utils::SameTextIgnoringCase(candidate, communication.secret_plain);
    const bool hexDigits = candidate.size() == 64
        && std::all_of(candidate.begin(), candidate.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    if (!hexDigits || !utils::SameTextIgnoringCase(utils::GenHtlcSecretHashHex256(candidate), communication.secret_hash))
        return false;
    communication.secret_plain = candidate;
    std::transform(communication.secret_plain.begin(), communication.secret_plain.end(),
        communication.secret_plain.begin(), lower);
    return true;
}

void Swap::SetFinishedState()
{
    if (IsFinishedState())
        return;
    state = error_state ? State::Error : State::Finished;
    AppendLog(SwapLog(error_state ? SwapLog::Problem : SwapLog::Progress, QObject::tr("Finished"), {},
        common::Clock::Now()));
}

bool operator==(const Swap& left, const Swap& right)
{
    return static_cast<const orderservice::order::Order&>(left) == static_cast<const orderservice::order::Order&>(right)
        && left.role == right.role && left.state == right.state && left.error_state == right.error_state
        && left.alpha_blockchain_state == right.alpha_blockchain_state
        && left.beta_blockchain_state == right.beta_blockchain_state && left.communication == right.communication
        && left.trading_pair.first == right.trading_pair.first && left.trading_pair.second == right.trading_pair.second
        && left.alpha_htlc_construction_data == right.alpha_htlc_construction_data
        && left.alpha_contract == right.alpha_contract
        && left.beta_htlc_construction_data == right.beta_htlc_construction_data
        && left.beta_contract == right.beta_contract && left.processed_actions == right.processed_actions
        && left.logs == right.logs && left.send_queue == right.send_queue
        && left.transaction_data == right.transaction_data && left.scan_data == right.scan_data
        && left.permissions_data == right.permissions_data;
}

} // namespace kalvren::peertopeer
