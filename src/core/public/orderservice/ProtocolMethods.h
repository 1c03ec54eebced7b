#pragma once

#include <string_view>

// The method names of the order service, compared as exact byte strings.
namespace kalvren::orderservice::method {

// Requests from a client.
inline constexpr std::string_view kAddOrders = "add_orders";
inline constexpr std::string_view kAcceptOrder = "accept_order";
inline constexpr std::string_view kApproveAcceptOrder = "approve_accept_order";
inline constexpr std::string_view kDeclineAcceptOrder = "decline_accept_order";
inline constexpr std::string_view kDeleteOrders = "delete_orders";
inline constexpr std::string_view kLoadPlacedOrders = "load_placed_orders";
inline constexpr std::string_view kLoadSwapOrders = "load_swap_orders";
inline constexpr std::string_view kSetCommission = "set_commission";
// Notifications from a client.
inline constexpr std::string_view kSwap = "swap";
// Notifications from the service.
inline constexpr std::string_view kSessionId = "session_id";
inline constexpr std::string_view kInitOrders = "init_orders";
inline constexpr std::string_view kUpdate = "update";
// Requests from the service.
inline constexpr std::string_view kOrderRequest = "order_request";
// Both ways: a request ("client_data") and a notification ("transient").
inline constexpr std::string_view kClientData = "client_data";
inline constexpr std::string_view kTransient = "transient";

} // namespace kalvren::orderservice::method
