#pragma once

namespace kalvren::orderserver {

// glibc keeps a cache of freed blocks per thread, which nothing empties while the thread runs.
// After thousands of clients leave, the caches of the connection workers hold blocks scattered
// over the whole heap, and each keeps its page resident where malloc_trim would give the rest
// back: 1.4 times the memory of before the clients came, against 1.2 times without the caches.
// The caches can only be turned off in the environment the process starts with, so this starts
// the program again, as the same process, with them off; it returns when they are off already
// or the start fails. Call it first thing in main, before any thread.
void StartWithoutThreadCaches(char* argv[]);

} // namespace kalvren::orderserver
