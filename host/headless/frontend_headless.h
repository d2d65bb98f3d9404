// Pictures of a run without a screen: screenshots at chosen moments of virtual time and, when
// asked for, every frame as a numbered PNG, encoded on worker threads while the run goes on and
// written in order. The scan-out is attached only when pictures are wanted, so plain headless
// runs stay fast.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/cli/options.h"
#include "host/record/coded_frames.h"
#include "host/record/png_frames.h"
#include "machine/core/machine.h"
#include "machine/display/scanout_vga.h"

namespace host {

class HeadlessImages {
  public:
    // Attaches to `machine` before it runs. False with `error` set when the frames folder
    // cannot be made.
    bool Start(machine::Machine& machine, const Options& options, std::string& error);
    // After the run: false with `error` set when an image could not be written or a screenshot
    // moment was never reached.
    bool Finish(std::string& error);
    bool Active() const { return scanOut_ != nullptr; }

  private:
    void OnFrame(uint64_t frame, std::span<const uint8_t> rgb);
    // Writes the frames encoded by now into the folder, in order; the first failure is kept
    // in error_.
    void WriteFrames();
    void NoteEncoderFailure();

    struct Pending {
        uint64_t frame;  // the frame scanned out at the asked-for moment
        double seconds;
        std::string file;
        bool done = false;
    };
    std::vector<Pending> screenshots_;
    std::string framesDir_;
    uint64_t framesWritten_ = 0;
    std::string error_;
    // With --frames: the frames encoded as PNG on worker threads, as a lossless recording's,
    // and the numbers of those on their way, in order.
    std::unique_ptr<PngFrameEncoder> encoder_;
    std::deque<uint64_t> numbers_;
    CodedFrames encoded_;
    std::unique_ptr<machine::VgaScanOut> scanOut_;
};

// The frame on the display at `seconds` of virtual time.
uint64_t FrameAt(double seconds);

}  // namespace host
