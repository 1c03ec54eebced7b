#pragma once

#include "support/ElectrumServer.h"

#include <gtest/gtest.h>

namespace kalvren::test {

// A suite run in each mode of the test Electrum server whose tests share one set of peers: they
// are started for the first test of a mode and kept while the tests run in that mode. `Suite`
// provides the static StartPeers(ElectrumServerMode) and TearDownTestSuite().
//     class MyPeerTest : public PerModePeers<MyPeerTest> { … };
//     INSTANTIATE_TEST_SUITE_P(Modes, MyPeerTest, ::testing::ValuesIn(kAllElectrumServerModes), ModeTestName());
template <typename Suite> class PerModePeers : public ::testing::TestWithParam<ElectrumServerMode> {
protected:
    void SetUp() override
    {
        if (s_started && s_mode == GetParam())
            return;
        Suite::TearDownTestSuite();
        s_mode = GetParam();
        Suite::StartPeers(s_mode);
        s_started = !HasFatalFailure();
    }

    // The mode of the peers running now.
    static ElectrumServerMode Mode() { return s_mode; }

private:
    static inline bool s_started = false;
    static inline ElectrumServerMode s_mode = ElectrumServerMode::Prompt;
};

} // namespace kalvren::test
