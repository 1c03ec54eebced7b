#include "support/ProgramStores.h"

#include "process/ProcessStores.h"

#include <optional>

namespace kalvren::test {
namespace {

std::optional<ProcessStores> g_programStores;

} // namespace

ProgramStores::ProgramStores() { g_programStores.emplace(); }

ProgramStores::~ProgramStores() { g_programStores.reset(); }

void RestartProgramStores()
{
    g_programStores.reset();
    g_programStores.emplace();
}

WithoutProgramStores::WithoutProgramStores() { g_programStores.reset(); }

WithoutProgramStores::~WithoutProgramStores() { g_programStores.emplace(); }

} // namespace kalvren::test
