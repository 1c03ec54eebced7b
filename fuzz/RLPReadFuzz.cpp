// Feeds arbitrary bytes to the RLP reader under every strictness in use. Malformed input may
// only raise an RLPException; anything else (a crash, a sanitizer report, another exception,
// an endless walk) is a fault. Input the strictest reading accepts must be canonical: writing
// what was read gives back exactly the input.

#include "accounts/aleth/Exceptions.h"
#include "accounts/aleth/RLP.h"
#include "accounts/aleth/RLPStream.h"
#include "support/FuzzInput.h"

#include <cstdint>
#include <sstream>

namespace {

using dev::RLP;
using kalvren::fuzz::Require;

constexpr int Strict = RLP::ThrowOnError | RLP::RejectOversize | RLP::RejectUndersize;
// The harness recurses per nesting level; the reader itself does not.
constexpr int MaxDepth = 200;

struct TooDeep {};

template <class Read>
void quietly(Read read)
{
    kalvren::fuzz::Tolerating<dev::RLPException>(read);
}

// Every read the item offers, then the same for each of its items.
void readEverything(RLP const& item, int depth)
{
    if (depth > MaxDepth)
        return;
    quietly([&] { (void)item.actualSize(); });
    quietly([&] { (void)item.isInt(); });
    for (int flags : { 0, 1, 4, 12, 28 }) {
        quietly([&] { (void)item.toInt(flags); });
        quietly([&] { (void)item.toHash(flags); });
        quietly([&] { (void)item.toBytes(flags); });
    }
    quietly([&] {
        std::ostringstream text;
        text << item;
    });
    quietly([&] {
        std::size_t const count = item.items();
        for (std::size_t i = 0; i <= count; ++i)
            quietly([&] { (void)item[i]; });
    });
    quietly([&] {
        std::size_t steps = 0;
        for (RLP const child : item) {
            Require(++steps <= item.data().size(), "more items than bytes: the walk does not end");
            readEverything(child, depth + 1);
        }
    });
}

// Writes what a strict read gives: lists as lists, data as byte strings.
void rewrite(RLP const& item, dev::RLPStream& out, int depth)
{
    if (depth > MaxDepth)
        throw TooDeep();
    if (item.isList()) {
        out.appendList(item.items());
        for (RLP const child : item)
            rewrite(RLP(child.data(), Strict), out, depth + 1);
    } else {
        out.append(item.toBytes(RLP::ThrowOnError));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    dev::bytesConstRef const input(data, size);
    for (int strictness : { 0, 1, 4, 8, 12, 16, 20, 28 }) {
        quietly([&] { readEverything(RLP(input, strictness), 0); });
    }

    try {
        RLP const item(input, Strict);
        if (item.isNull())
            return 0;
        dev::RLPStream out;
        rewrite(item, out, 0);
        Require(out.out() == input.toVector(), "accepted input that is not canonical");
    } catch (dev::RLPException const&) {
    } catch (TooDeep const&) {
    }
    return 0;
}
