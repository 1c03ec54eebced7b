#pragma once

#include "swaps/Swap.h"

#include <memory>
#include <vector>

namespace kalvren::peertopeer {

// What one read of the stored swaps found: every stored swap of the installation in stored
// order, those read before a failure (null when none could be read), and whether all were read.
struct StoredSwapsRead {
    std::shared_ptr<const std::vector<Swap>> swaps;
    bool whole = false;
};

} // namespace kalvren::peertopeer
