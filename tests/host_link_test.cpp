// The machine's inbox: scan codes posted from another thread while the machine drains the
// inbox frame by frame arrive once each, in the order posted; a stop request ends the run
// with its reason.
#include "machine/run/host_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "machine/core/machine.h"
#include "machine/devices/keyboard_controller.h"
#include "pc/pc_devices.h"

namespace {

TEST(HostLink, PostedScanCodesArriveOnceInOrderThenTheStop) {
    machine::HostLink link;
    constexpr int kCodes = 20000;
    std::thread poster([&] {
        for (int i = 0; i < kCodes; ++i) link.PostScanCode(static_cast<uint8_t>(i));
        link.RequestStop("closed");
    });
    std::vector<uint8_t> received;
    std::string reason;
    try {
        for (;;) link.Service([&](uint8_t code) { received.push_back(code); });
    } catch (const machine::RunStopped& stop) {
        reason = stop.reason;
    }
    poster.join();
    // The stop may be seen before the last codes are taken: those come with the next frame,
    // which stops again.
    EXPECT_THROW(link.Service([&](uint8_t code) { received.push_back(code); }),
                 machine::RunStopped);
    EXPECT_EQ(reason, "closed");
    ASSERT_EQ(received.size(), size_t{kCodes});
    for (int i = 0; i < kCodes; ++i) ASSERT_EQ(received[i], static_cast<uint8_t>(i)) << i;
}

// A frontend that plays the machine on its own thread posts keys from the frame callback: each
// reaches the keyboard controller in the frame it was posted for.
TEST(HostLink, AKeyPostedFromTheFrameCallbackArrivesInThatFrame) {
    machine::Machine m(machine::MachineOptions{.startScreen = false});
    m.host().onFrame = [&](uint64_t frame) {
        if (frame == 3) m.host().PostScanCode(0x1E);
    };
    m.WritePort(pc::kPicMaskPort, 0xFF);  // every line closed: the byte stays in the controller
    ASSERT_LT(m.Now(), 3 * machine::kDotsPerFrame - 1);  // the boot took a little time
    m.Advance(3 * machine::kDotsPerFrame - 1 - m.Now());
    EXPECT_FALSE(m.keyboard().OutputFull());
    m.Advance(1);
    EXPECT_TRUE(m.keyboard().OutputFull());
    EXPECT_EQ(m.ReadPort(pc::kKeyboardDataPort), 0x1E);
}

// A run paced to the wall clock plays at once up to the end of the first frame that begins at
// or after its start (the boot passes into frame 0), so that a frontend has that frame's
// picture the moment the run starts; from there on each frame waits for its moment.
TEST(HostLink, APacedRunFirstWaitsOnceTheFirstWholeFrameIsPlayed) {
    machine::Machine m(machine::MachineOptions{.pacedToWallClock = true});
    uint64_t serving = 0;
    std::vector<uint64_t> waits;  // the frames that waited for their moment
    m.host().onFrame = [&](uint64_t frame) { serving = frame; };
    m.host().wakeFor = [&](std::chrono::steady_clock::time_point due) {
        waits.push_back(serving);
        return due;
    };
    ASSERT_GT(m.Now(), 0u);  // the boot took a little time
    const uint64_t firstWhole = (m.Now() + machine::kDotsPerFrame - 1) / machine::kDotsPerFrame;
    m.Advance((firstWhole + 4) * machine::kDotsPerFrame - m.Now());
    ASSERT_FALSE(waits.empty());
    EXPECT_EQ(waits.front(), firstWhole + 1);
}

}  // namespace
