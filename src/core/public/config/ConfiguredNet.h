#pragma once

// Which network the configuration selects, for the tables that differ between networks
// (currencies, token contracts).
namespace kalvren::config {

// True when "net-type" is "testnet" (exactly, case-sensitive) or missing. The answer is settled
// by the first call that can read the configuration and kept for the rest of the run (the life
// of the process's kalvren::ProcessStores); while the configuration cannot be read the test
// network answers and the next call reads again.
bool IsTestnetConfigured();

} // namespace kalvren::config
