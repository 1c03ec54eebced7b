#pragma once

#include "network/Error.h"

namespace kalvren::electrum {

// Whether `error` is a server's refusal to list a script's history, status or unspent outputs
// because there are too many of them: ElectrumX's "history too large" and its transport's
// "response too large", electrs' "Too popular" and its "too many" limits. Such a refusal says
// nothing of the chain: what the list would hold must be read another way. A request that went
// unanswered (3 "timeout") is no refusal. Any thread.
bool IsRefusedAsTooMany(const core::Error& error);

} // namespace kalvren::electrum
