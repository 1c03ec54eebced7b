#pragma once

#include "bitcoin/OutPoint.h"
#include "bitcoin/Script.h"
#include "bitcoin/Witness.h"

#include <cstdint>
#include <vector>

namespace kalvren::bitcoin {

// A transaction input: the output it spends, its input script, sequence and witness.
class Input {
public:
    static constexpr std::uint32_t kFinalSequence = 0xffffffff;

    Input() = default;
    Input(const OutPoint& previousOutput, Script script, std::uint32_t sequence)
        : m_previousOutput(previousOutput), m_script(std::move(script)), m_sequence(sequence)
    {
    }

    const OutPoint& GetPreviousOutput() const { return m_previousOutput; }
    const Script& GetScript() const { return m_script; }
    std::uint32_t GetSequence() const { return m_sequence; }
    const Witness& GetWitness() const { return m_witness; }

    void SetScript(Script script) { m_script = std::move(script); }
    void SetWitness(Witness witness) { m_witness = std::move(witness); }

    // The outpoint, the input script with its length and the sequence; the witness travels
    // separately in a transaction's segwit form.
    std::vector<std::uint8_t> Serialize() const;
    // Appends the serialization to `out`.
    void AppendTo(std::vector<std::uint8_t>& out) const;

private:
    OutPoint m_previousOutput;
    Script m_script;
    std::uint32_t m_sequence = kFinalSequence;
    Witness m_witness;
};

} // namespace kalvren::bitcoin
