#pragma once

namespace kalvren::test {

// The test program's kalvren::ProcessStores: made by its main after the application object and
// destroyed before it, so every test of a program run shares one.
class ProgramStores {
public:
    ProgramStores();
    ~ProgramStores();
    ProgramStores(const ProgramStores&) = delete;
    ProgramStores& operator=(const ProgramStores&) = delete;
};

// For a test that needs clean stores: the program's owner goes, and a new one takes its place.
// Nothing may use the stores meanwhile (no suite-wide wallet, account or worker).
void RestartProgramStores();

// For a test that makes owners of its own: the program's owner goes for this object's life,
// and a new one, clean, takes its place when it goes.
class WithoutProgramStores {
public:
    WithoutProgramStores();
    ~WithoutProgramStores();
    WithoutProgramStores(const WithoutProgramStores&) = delete;
    WithoutProgramStores& operator=(const WithoutProgramStores&) = delete;
};

} // namespace kalvren::test
