#include "swaps/Swap.h"

#include "common/Log.h"
#include "orderservice/DataPacking.h"

#include <algorithm>

namespace kalvren::peertopeer {
namespace {

// A swap's data message holds two chain states and an id: far below this, as text, as stated
// length and unpacked.
constexpr std::size_t kMaxSwapDataBytes = 1024 * 1024;

std::optional<Swap> Refuse(const char* fault)
{
    KLOG(log::Swaps, log::warning) << "swap data message refused: " << fault;
    return std::nullopt;
}

} // namespace

protocol::SwapData Swap::CreateSwapData(protocol::SwapDataActionType action, bool success) const
{
    // Objects keep their keys sorted, so the text is the same for the same states.
    const nlohmann::json payload { { "alpha_blockchain_state", alpha_blockchain_state },
        { "beta_blockchain_state", beta_blockchain_state }, { "id", id } };
    protocol::SwapData message;
    message.set_action(action);
    message.set_success(success);
    message.set_data(orderservice::PackData(payload.dump()));
    return message;
}

std::optional<Swap> Swap::GetSwapFromSwapData(const protocol::SwapData& message)
{
    std::string packed = message.data();
    if (packed.size() > kMaxSwapDataBytes)
        return Refuse("payload text over the limit");
    // Line breaks may have been wrapped into the text on the way.
    packed.erase(std::remove_if(packed.begin(), packed.end(), [](char c) { return c == '\n' || c == '\r'; }), packed.end());
    // A refusal here is logged by the unpacking itself.
    const auto text = orderservice::UnpackData(packed, log::Swaps, kMaxSwapDataBytes);
    if (!text)
        return std::nullopt;
    try {
        const auto payload = nlohmann::json::parse(*text);
        const auto id = payload.find("id");
        const auto alpha = payload.find("alpha_blockchain_state");
        const auto beta = payload.find("beta_blockchain_state");
        if (!payload.is_object() || id == payload.end() || !id->is_string() || alpha == payload.end()
            || !alpha->is_object() || beta == payload.end() || !beta->is_object())
            return Refuse("payload lacks the id or a chain state");
        Swap swap;
        swap.id = id->get<std::string>();
        swap.alpha_blockchain_state = alpha->get<BlockchainState>();
        swap.beta_blockchain_state = beta->get<BlockchainState>();
        return swap;
    } catch (const nlohmann::json::exception& e) {
        KLOG(log::Swaps, log::warning) << "swap data message refused: " << e.what();
        return std::nullopt;
    }
}

} // namespace kalvren::peertopeer
