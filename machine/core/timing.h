// Virtual time of the emulated PC. The unit is one dot of the VGA's 28.322 MHz dot clock, the
// finest clock the text mode has; every other clock of the machine is converted exactly.
#pragma once

#include <cstdint>

#include "pc/vga_registers.h"

namespace machine {

using Dots = uint64_t;

constexpr uint64_t kDotClockHz = 28'322'000;
constexpr uint32_t kDotsPerLine = 900;       // 720 shown, 180 of horizontal blanking
constexpr uint32_t kLinesPerFrame = 449;     // 400 shown
constexpr uint32_t kRetraceFirstLine = 412;  // vertical retrace start, mode 3
constexpr uint32_t kRetraceLines = 2;
constexpr Dots kDotsPerFrame = Dots{kDotsPerLine} * kLinesPerFrame;  // 404,100: 70.087 Hz

// The PIT's input clock is 105/88 MHz (1,193,181.8 Hz). One PIT tick is 311542/13125 dots.
constexpr uint64_t kPitDotsNumerator = 311'542;
constexpr uint64_t kPitDotsDenominator = 13'125;

constexpr Dots PitTicksToDots(uint64_t ticks) {
    return ticks / kPitDotsDenominator * kPitDotsNumerator +
           ticks % kPitDotsDenominator * kPitDotsNumerator / kPitDotsDenominator;
}

// Times past what a Dots count holds (about 7,500 days) saturate instead of wrapping.
constexpr Dots SecondsToDots(double seconds) {
    const double dots = seconds * static_cast<double>(kDotClockHz) + 0.5;
    if (!(dots < 18446744073709549568.0)) return seconds > 0 ? UINT64_MAX : 0;  // also NaN
    return seconds <= 0 ? 0 : static_cast<Dots>(dots);
}

constexpr double DotsToSeconds(Dots dots) {
    return static_cast<double>(dots) / static_cast<double>(kDotClockHz);
}

constexpr Dots MicrosecondsToDots(double us) {
    return SecondsToDots(us / 1e6);
}

// The time of sample `index` of a stream at `rate` Hz, rounded up to a whole dot.
constexpr Dots SampleTime(uint64_t index, uint32_t rate) {
    return (index / rate) * kDotClockHz + ((index % rate) * kDotClockHz + rate - 1) / rate;
}

// The number of samples of a stream at `rate` Hz whose time lies before `time`: the sample
// that something happening at `time` lands on.
constexpr uint64_t SampleFrameAt(Dots time, uint32_t rate) {
    if (time == 0) return 0;
    const unsigned __int128 scaled = static_cast<unsigned __int128>(time - 1) * rate;
    return static_cast<uint64_t>(scaled / kDotClockHz) + 1;
}

}  // namespace machine
