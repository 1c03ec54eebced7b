#pragma once

#include <cstddef>
#include <string>

namespace kalvren::orderservice {

// `length` characters drawn independently and uniformly from [0-9A-Za-z]; order ids use 32. The
// bytes come from OpenSSL's cryptographic generator, so ids seen in the public book do not tell
// the next ones. Throws std::runtime_error when the generator cannot supply bytes. Any thread.
std::string generate_random_alphanumeric_string(std::size_t length);

} // namespace kalvren::orderservice
