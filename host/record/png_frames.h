// PNG frames for a lossless recording, encoded on worker threads while the run goes on and
// handed back in the order they came: ffmpeg then only muxes them, and a frame crosses the pipe
// as some kilobytes instead of 864,000 raw bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "host/record/coded_frames.h"
#include "host/record/ordered_workers.h"

namespace host {

class PngFrameEncoder {
  public:
    // `threads` workers (at least one) encoding frames of width x height RGB bytes.
    PngFrameEncoder(int threads, int width, int height);
    PngFrameEncoder(const PngFrameEncoder&) = delete;
    PngFrameEncoder& operator=(const PngFrameEncoder&) = delete;

    // Queues a copy of `rgb` and appends to `out` the frames that are encoded by now, in
    // order. While many frames wait, it waits for the oldest, so memory stays bounded.
    // False once a frame could not be encoded.
    bool Add(std::span<const uint8_t> rgb, CodedFrames& out);
    // Appends every frame still queued, in order, once it is encoded.
    bool Finish(CodedFrames& out);

  private:
    struct Job {
        std::vector<uint8_t> rgb;
        std::vector<uint8_t> png;
    };
    const int width_;
    const int height_;
    std::vector<Job> spare_;       // jobs handed back, their buffers kept for the next frames
    OrderedWorkers<Job> workers_;  // last: its threads use the sizes
};

}  // namespace host
