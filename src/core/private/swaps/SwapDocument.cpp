#include "swaps/SwapDocument.h"

#include "common/JsonReader.h"

#include <utility>

namespace kalvren::peertopeer {
namespace {

using Fault = std::optional<std::string>;

std::pair<std::optional<Swap>, Fault> Read(const nlohmann::json& json)
{
    if (!json.is_object())
        return { std::nullopt, "not an object" };
    Swap swap;
    try {
        ReadJson(common::JsonReader::Strict(json), swap);
    } catch (const common::JsonFault& fault) {
        return { std::nullopt, fault.what() };
    }
    return { std::move(swap), std::nullopt };
}

std::string OrderIdOf(const nlohmann::json& json)
{
    if (!json.is_object())
        return "?";
    const auto order = json.find("order");
    if (order == json.end() || !order->is_object())
        return "?";
    const auto id = order->find("id");
    return id != order->end() && id->is_string() ? id->get<std::string>() : "?";
}

} // namespace

std::string WriteSwapDocument(const Swap& swap)
{
    return nlohmann::json(swap).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> FindSwapDocumentFault(const nlohmann::json& json)
{
    return Read(json).second;
}

std::optional<Swap> ReadSwapDocument(const nlohmann::json& json, kalvren::log::Instance logger)
{
    auto [swap, fault] = Read(json);
    if (fault) {
        KLOG(logger, kalvren::log::warning) << "stored swap of order " << OrderIdOf(json) << " refused: " << *fault;
    }
    return std::move(swap);
}

std::optional<Swap> ParseSwapDocument(const std::string& text, kalvren::log::Instance logger)
{
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) {
        KLOG(logger, kalvren::log::warning) << "stored swap refused: not JSON";
        return std::nullopt;
    }
    return ReadSwapDocument(json, logger);
}

} // namespace kalvren::peertopeer
