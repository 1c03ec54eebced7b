#pragma once

#include "bitcoin/Output.h"

#include <cstdint>

namespace kalvren::bitcoin {

// The smallest value nodes relay for this output: what spending it would cost at the dust
// relay rate of 3 satoshi per virtual byte (546 for pay-to-key-hash, 294 for a version-0
// witness key hash). A smaller output makes the whole transaction non-standard.
std::uint64_t DustThreshold(const Output& output);

} // namespace kalvren::bitcoin
