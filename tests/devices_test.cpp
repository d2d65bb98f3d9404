// Device models on a small bus of their own, without a Machine: the bus is what a device sees
// of the machine, so each can be driven port by port and moment by moment.
#include "machine/core/devices.h"

#include <gtest/gtest.h>

#include <vector>

#include "machine/core/timing.h"
#include "machine/devices/keyboard_controller.h"
#include "machine/devices/opl2.h"
#include "machine/devices/pit.h"
#include "machine/devices/speaker.h"
#include "pc/pc_devices.h"

namespace {

using machine::Dots;

// The clock is set by the test; requests and withdrawals are kept in order.
class FakeBus final : public machine::DeviceBus {
  public:
    Dots Now() const override { return now; }
    void RescheduleEvents() override { ++reschedules; }
    void RequestInterrupt(uint8_t line) override { lines.push_back(line); }
    void WithdrawInterrupt(uint8_t line) override { withdrawn.push_back(line); }
    void BeforeDisplayChange() override {}

    // Moves the clock to `time`, running the device's events on the way as the machine does.
    void RunTo(machine::TimedDevice& device, Dots time) {
        while (device.NextEventTime() <= time) {
            now = device.NextEventTime();
            device.RunUntil(now);
        }
        now = time;
        device.RunUntil(now);
    }

    Dots now = 0;
    int reschedules = 0;
    std::vector<uint8_t> lines;
    std::vector<uint8_t> withdrawn;
};

TEST(DeviceOnItsBus, PitRaisesIrq0EveryReloadTicksAndCountsDown) {
    FakeBus bus;
    machine::Pit pit(bus);
    EXPECT_EQ(pit.NextEventTime(), machine::PitTicksToDots(65536));  // power-on: 18.2 Hz
    pit.Out(pc::kPitCommandPort, pc::kPitChannel0SquareWave);
    pit.Out(pc::kPitChannel0Port, 0xE8);
    pit.Out(pc::kPitChannel0Port, 0x03);  // 1000 ticks
    EXPECT_EQ(pit.Reload(), 1000u);
    EXPECT_GT(bus.reschedules, 0);
    EXPECT_EQ(pit.NextEventTime(), machine::PitTicksToDots(1000));

    bus.RunTo(pit, machine::PitTicksToDots(1000) - 1);
    EXPECT_TRUE(bus.lines.empty());
    bus.RunTo(pit, machine::PitTicksToDots(10'500) + 10);  // a tick is 23.7 dots
    EXPECT_EQ(bus.lines, std::vector<uint8_t>(10, 0));

    // Latched at tick 10,500: 500 ticks to the next request, low byte first.
    pit.Out(pc::kPitCommandPort, pc::kPitChannel0Latch);
    const uint16_t count =
        static_cast<uint16_t>(pit.In(pc::kPitChannel0Port) | pit.In(pc::kPitChannel0Port) << 8);
    EXPECT_EQ(count, 500);
}

TEST(DeviceOnItsBus, KeyboardControllerHoldsOneByteAndRaisesIrq1ForEach) {
    FakeBus bus;
    machine::KeyboardController keyboard(bus);
    EXPECT_EQ(keyboard.In(pc::kKeyboardStatusPort) & pc::kKeyboardOutputFull, 0);
    keyboard.Receive(0x1C);
    keyboard.Receive(0x9C);
    EXPECT_EQ(bus.lines, std::vector<uint8_t>{1});
    EXPECT_EQ(keyboard.In(pc::kKeyboardStatusPort) & pc::kKeyboardOutputFull, 1);
    EXPECT_EQ(keyboard.Waiting(), 2u);

    // The next byte moves in and raises IRQ1 again.
    EXPECT_EQ(keyboard.In(pc::kKeyboardDataPort), 0x1C);
    EXPECT_EQ(bus.lines, (std::vector<uint8_t>{1, 1}));
    EXPECT_EQ(bus.withdrawn, std::vector<uint8_t>{1});
    EXPECT_EQ(keyboard.In(pc::kKeyboardDataPort), 0x9C);
    EXPECT_EQ(keyboard.In(pc::kKeyboardStatusPort) & pc::kKeyboardOutputFull, 0);
    EXPECT_EQ(keyboard.In(pc::kKeyboardDataPort), 0x9C) << "nothing new: the last byte again";
    EXPECT_EQ(bus.lines.size(), 2u);

    // A byte sent later arrives at its moment.
    keyboard.Schedule(machine::SecondsToDots(0.5), 0x39);
    bus.RunTo(keyboard, machine::SecondsToDots(0.5) - 1);
    EXPECT_FALSE(keyboard.OutputFull());
    bus.RunTo(keyboard, machine::SecondsToDots(0.5));
    EXPECT_TRUE(keyboard.OutputFull());
    EXPECT_EQ(keyboard.In(pc::kKeyboardDataPort), 0x39);
}

// The chip's timers as a program sees them at the status port: timer 1 counts in 80 us steps
// from its register's value to 256, sets its flag and counts on from the value again.
TEST(DeviceOnItsBus, Opl2TimerFlagComesAtEachOverflowAndAResetClearsItUntilTheNext) {
    FakeBus bus;
    machine::Speaker speaker(machine::Opl2::kSampleRate, machine::Opl2::kChannels);
    machine::Opl2 chip(bus, speaker, machine::OplCore::kFast);
    const auto write = [&](uint8_t reg, uint8_t value) {
        chip.Out(pc::kOplAddressPort, reg);
        chip.Out(pc::kOplDataPort, value);
    };
    const auto status = [&](double us) {
        bus.now = machine::MicrosecondsToDots(us);
        return chip.In(pc::kOplAddressPort) & 0xE0;
    };
    write(0x04, 0x60);  // both masked
    write(0x04, 0x80);  // flags reset
    EXPECT_EQ(status(0), 0x00);
    write(0x02, 0xFE);  // two steps: an overflow every 160 us
    write(0x04, 0x21);  // timer 1 started, timer 2 masked
    EXPECT_EQ(status(159), 0x00);
    EXPECT_EQ(status(161), 0xC0);

    write(0x04, 0x80);  // the flag cleared while the timer runs
    EXPECT_EQ(status(162), 0x00) << "the flag comes back only at the next overflow";
    EXPECT_EQ(status(319), 0x00);
    EXPECT_EQ(status(321), 0xC0);

    // Cleared after several overflows went by unread: the next one is still one period on.
    bus.now = machine::MicrosecondsToDots(1000);
    write(0x04, 0x80);
    EXPECT_EQ(status(1119), 0x00);
    EXPECT_EQ(status(1121), 0xC0);

    write(0x04, 0x60);  // stopped and masked
    write(0x04, 0x80);
    EXPECT_EQ(status(5000), 0x00);
}

}  // namespace
