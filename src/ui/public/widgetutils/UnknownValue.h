#pragma once

// How the screens show a figure they do not have, never as a zero: "..." while it is on its way
// (a balance the account has not reported yet, a fee not estimated yet), "-" when there is none
// to show (a price the quotes service has not given, a failed estimate).
namespace kalvren::utils {

inline constexpr char kNotYetKnown[] = "...";
inline constexpr char kUnknown[] = "-";

} // namespace kalvren::utils
