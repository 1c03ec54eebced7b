#pragma once

#include <stdexcept>

namespace kalvren::core {

// Thrown by work that needs a server its observer is not connected to: no request was sent.
// The observer tells the outage once, as it begins and as it ends; work that is tried again
// and again meanwhile (the swap steps' passes) leaves the telling to it.
class NotConnected : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace kalvren::core
