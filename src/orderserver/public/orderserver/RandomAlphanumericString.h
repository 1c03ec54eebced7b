#pragma once

#include <cstddef>
#include <string>

namespace kalvren::orderservice {

// `length` characters drawn independently from [0-9A-Za-z]; order ids use 32. Each thread keeps
// its own engine, seeded once from the system's random device.
std::string generate_random_alphanumeric_string(std::size_t length);

} // namespace kalvren::orderservice
