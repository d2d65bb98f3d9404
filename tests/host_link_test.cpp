// The machine's inbox: scan codes posted from another thread while the machine drains the
// inbox frame by frame arrive once each, in the order posted; a stop request ends the run
// with its reason.
#include "machine/run/host_link.h"

#include <gtest/gtest.h>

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

}  // namespace
