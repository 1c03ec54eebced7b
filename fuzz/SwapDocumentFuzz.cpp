// A stored swap document as the database holds it, damaged or edited: it is read whole or
// refused, never with an exception, and a swap that is read writes a document that reads back
// to the same swap and the same text.

#include "swaps/SwapDocument.h"
#include "support/FuzzInput.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kalvren::peertopeer;
    using kalvren::fuzz::Require;
    const auto swap = ParseSwapDocument(kalvren::fuzz::FuzzInput(data, size).Text(), kalvren::log::Database);
    if (!swap)
        return 0;
    const std::string written = WriteSwapDocument(*swap);
    const auto reread = ParseSwapDocument(written, kalvren::log::Database);
    Require(reread.has_value(), "a swap whose written document is refused");
    Require(*reread == *swap, "a swap that reads back as another swap");
    Require(WriteSwapDocument(*reread) == written, "a swap whose document changes when written again");
    return 0;
}
