/*
 * Renders the statistics into one stream, line by line. The order and swap sections work alike: a
 * pass over the map skips entries in another state, and for each of the rest writes a line, counts
 * it and adds its volumes, so the figures after the loop cover just the entries listed. The
 * running totals come from `totals` instead. Label texts are escaped in WriteLine, so no caller
 * escapes them itself.
 */
#include "orderserver/MetricsText.h"

#include <initializer_list>
#include <sstream>
#include <utility>

namespace kalvren::orderservice {
namespace {

using Label = std::pair<const char*, std::string>;

// One leading "{" and one trailing "}" removed; a text without braces stays as it is.
std::string Unbraced(std::string text)
{
    if (!text.empty() && text.front() == '{')
        text.erase(0, 1);
    // Tested for emptiness again, because the erase above turns a lone "{" into an empty text, on
    // which back() is undefined.
    if (!text.empty() && text.back() == '}')
        text.pop_back();
    return text;
}

// Labels type=placed and name=X with the value 5 give `orders_volume{type="placed",name="X"} 5`.
// The value is written unescaped, so it must be plain number text.
void WriteLine(std::ostringstream& out, const char* name, std::initializer_list<Label> labels, const std::string& value)
{
    out << name << '{';
    const char* separator = "";
    for (const auto& [key, text] : labels) {
        out << separator << key << "=\"" << EscapeLabelValue(text) << '"';
        separator = ",";
    }
    out << "} " << value << '\n';
}

// Not the opposite of IsSwapping: an order with just one of the two flags set is neither placed
// nor in progress, and gets no line in either section.
bool IsPlaced(const order::Order& order)
{
    return !order.is_accepted && !order.is_swapping;
}

std::string TimeText(const TimedOrder& entry)
{
    return std::to_string(entry.time.toMSecsSinceEpoch());
}

// An empty map writes no line at all, unlike the counts, which are written even when they are 0.
void WriteVolumes(std::ostringstream& out, const char* name, const char* type, const VolumeMap& volumes)
{
    for (const auto& [currency, volume] : volumes)
        WriteLine(out, name, { { "type", type }, { "name", currency } }, DecimalText(volume));
}

} // namespace

bool IsSwapping(const order::Order& order)
{
    return order.is_accepted && order.is_swapping;
}

std::string EscapeLabelValue(std::string_view value)
{
    std::string escaped;
    escaped.reserve(value.size());
    // Going byte by byte is fine for UTF-8: the bytes of a multi-byte character are all above 0x7F
    // and match no case here.
    for (const char character : value) {
        switch (character) {
        case '\\': escaped += "\\\\"; break;
        case '"': escaped += "\\\""; break;
        case '\n': escaped += "\\n"; break;
        default: escaped += character;
        }
    }
    return escaped;
}

std::string RenderMetrics(const StatState& totals, const std::set<QUuid>& clients, const TimedOrders& openOrders,
    const TimedOrders& runningSwaps)
{
    std::ostringstream out;
    out << "up 1\n";

    // QUuid::toString puts braces around the id; they are removed here as for the maker and taker
    // ids below, so that the same client reads alike on each line.
    for (const QUuid& client : clients)
        WriteLine(out, "client", { { "uuid", Unbraced(client.toString().toStdString()) } }, "1");
    WriteLine(out, "clients", { { "type", "connected" } }, std::to_string(clients.size()));
    WriteLine(out, "clients", { { "type", "connections-total" } }, std::to_string(totals.connections_total));

    std::size_t placed = 0;
    VolumeMap placedVolumes;
    for (const auto& [id, entry] : openOrders) {
        const order::Order& order = entry.order;
        if (!IsPlaced(order))
            continue;
        ++placed;
        WriteLine(out, "order",
            { { "timestamp", TimeText(entry) }, { "maker_uuid", Unbraced(order.maker.network_identity.id) },
                { "order_id", order.id }, { "maker_currency", order.alpha_asset.name },
                { "taker_currency", order.beta_asset.name } },
            "1");
        AddOrderVolumes(placedVolumes, order);
    }
    WriteLine(out, "orders", { { "type", "placed" } }, std::to_string(placed));
    WriteLine(out, "orders", { { "type", "total" } }, std::to_string(totals.orders_total));
    WriteVolumes(out, "orders_volume", "placed", placedVolumes);
    WriteVolumes(out, "orders_volume", "total", totals.orders_volume_total);

    std::size_t inProgress = 0;
    VolumeMap inProgressVolumes;
    for (const auto& [id, entry] : runningSwaps) {
        const order::Order& order = entry.order;
        if (!IsSwapping(order))
            continue;
        ++inProgress;
        // A swap without a taker keeps the taker_uuid label with the text null, so that swap lines
        // all carry the same labels.
        WriteLine(out, "swap",
            { { "timestamp", TimeText(entry) }, { "maker_uuid", Unbraced(order.maker.network_identity.id) },
                { "taker_uuid", order.taker ? Unbraced(order.taker->network_identity.id) : std::string("null") },
                { "order_id", order.id }, { "maker_currency", order.alpha_asset.name },
                { "taker_currency", order.beta_asset.name } },
            "1");
        AddOrderVolumes(inProgressVolumes, order);
    }
    WriteLine(out, "swaps", { { "type", "in-progress" } }, std::to_string(inProgress));
    WriteLine(out, "swaps", { { "type", "total" } }, std::to_string(totals.swaps_total));
    WriteLine(out, "swaps", { { "type", "started" } }, std::to_string(totals.swaps_started));
    WriteLine(out, "swaps", { { "type", "finished" } }, std::to_string(totals.swaps_finished));
    WriteLine(out, "swaps", { { "type", "error" } }, std::to_string(totals.swaps_error));
    WriteVolumes(out, "swaps_volume", "in-progress", inProgressVolumes);
    WriteVolumes(out, "swaps_volume", "total", totals.swaps_volume_total);
    return out.str();
}

} // namespace kalvren::orderservice
