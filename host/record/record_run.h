// The headless recording of a show: the run as fast as the host allows, its frames and sound
// into a Recorder, a progress line on stderr, Ctrl-C ending the run early with a valid file,
// and Enter pressed on its own when no keys were given, so that a recording holds a whole show.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "host/cli/options.h"
#include "host/record/enter_after_prompt.h"
#include "machine/core/machine.h"
#include "machine/core/timing.h"

namespace host {

// What a recording cost, for the summary line and the benchmark.
struct RecordingReport {
    double showSeconds = 0;  // virtual time recorded
    double hostSeconds = 0;  // wall-clock time of the run and the encoding
    uint64_t frames = 0;
    double machineCpuSeconds = 0;  // this thread: the machine, its scan-out and its chip
    double encoderCpuSeconds = 0;  // the ffmpeg processes, and handing them the frames
    // GIF frames whose changes held more than 256 colours.
    uint64_t approximatedFrames = 0;
};

// `vgashow --record FILE`: returns vgashow's exit status. `report`, when given, is filled in
// for a recording that was written.
int RunRecording(const Options& options, RecordingReport* report = nullptr);

}  // namespace host
