// The sound on the host's audio device: a device that opens takes the chip's samples as the
// run goes; no device is a warning, and the run goes on in silence.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "harness.h"
#include "host/interactive/audio.h"
#include "machine/devices/opl2.h"

namespace {

TEST(AudioOut, OpensOrWarnsAndTheRunGoesOn) {
    struct Case {
        const char* driver;
        bool opens;
    };
    for (const Case c : {Case{"dummy", true}, Case{"no-such-audio-driver", false}}) {
        setenv("SDL_AUDIODRIVER", c.driver, 1);
        host::AudioOut audio;
        std::string warning;
        bool opened = false;
        auto run = testing_support::RunOnMachine(
            [] {
                machine::Machine& m = *machine::Machine::Current();
                m.speaker().Ring(m.Now());
                m.IdleUntil(m.Now() + machine::SecondsToDots(0.3));
            },
            testing_support::MakePayload(), {},
            [&](machine::Machine& m) {
                opened = audio.Open(m.InstallOpl2(machine::OplCore::kFast), warning);
            });
        EXPECT_EQ(opened, c.opens) << c.driver;
        EXPECT_EQ(audio.IsOpen(), c.opens) << c.driver;
        EXPECT_EQ(warning.empty(), c.opens) << c.driver << ": " << warning;
        if (!c.opens) {
            EXPECT_EQ(warning.rfind("no sound: ", 0), 0u) << warning;
        }
        audio.Close();  // before the machine and its chip go
        EXPECT_EQ(run.exitCode, 0);
    }
    unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
