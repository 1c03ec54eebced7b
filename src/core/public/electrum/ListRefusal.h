#pragma once

#include "network/Error.h"

namespace kalvren::electrum {

// Whether `error` is a server's refusal to list a script's history, status or unspent outputs
// because there are too many of them: ElectrumX's "history too large" and its transport's
// "response too large (over N bytes", electrs' "Too popular" and its "Too many history entries",
// "Too many unspent outputs" (older releases: "Too many history transactions (>N)…", "Too many
// unspent transaction outputs (>N)…"). Such a refusal says nothing of the chain: what the list
// would hold must be read another way. Other limits of a connection ("Too many subscriptions…")
// are no such refusal, nor is a request that went unanswered (3 "timeout"). Any thread.
bool IsRefusedAsTooMany(const core::Error& error);

} // namespace kalvren::electrum
