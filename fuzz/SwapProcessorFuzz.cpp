// One party's swap against a peer whose every report and deed on a simulated chain the input
// chooses: after each pass the secret went only into a verified HTLC with the redeem margin,
// an expired funding of ours was refunded or redeemed, and the swap finished only with our
// funds settled.

#include "support/FuzzInput.h"
#include "support/SwapSimulation.h"

#include <cstdint>
#include <optional>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using kalvren::peertopeer::Swap;
    kalvren::fuzz::FuzzInput input(data, size);
    const Swap::Role role = input.TakeByte() % 2 == 0 ? Swap::Role::Taker : Swap::Role::Maker;
    // Two bytes a choice, so that every count the simulation asks for can be reached.
    const auto choose = [&input](std::uint32_t count) {
        const std::uint32_t value = static_cast<std::uint32_t>(input.TakeByte()) << 8 | input.TakeByte();
        return value % count;
    };
    kalvren::test::SwapSimulation simulation(role);
    // A finished swap takes no more events.
    while (!input.Empty() && !simulation.SwapRecord().IsFinishedState()) {
        const std::optional<std::string> broken = simulation.Step(choose);
        if (broken)
            kalvren::fuzz::Fault(broken->c_str());
    }
    return 0;
}
