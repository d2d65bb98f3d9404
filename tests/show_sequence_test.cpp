#include <gtest/gtest.h>

#include "harness.h"
#include "show/sequence.h"

namespace {

using testing_support::RunOnMachine;

TEST(ShowSequence, SpineRunsToExitZero) {
    auto run = RunOnMachine([] { player::ShowSequence(); }, testing_support::MakePayload(), {},
                            [](machine::Machine& m) { testing_support::PressEnterAt(m, 3); });
    EXPECT_EQ(run.exitCode, 0);
}

}  // namespace
