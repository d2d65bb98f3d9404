// The machine's inbox: scan codes posted from another thread while the machine drains the
// inbox frame by frame arrive once each, in the order posted; a stop request ends the run
// with its reason.
#include "machine/run/host_link.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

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

}  // namespace
