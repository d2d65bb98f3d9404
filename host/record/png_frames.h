// PNG frames for a lossless recording, encoded on worker threads while the run goes on and
// handed back in the order they came: ffmpeg then only muxes them, and a frame crosses the pipe
// as some kilobytes instead of 864,000 raw bytes.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "host/record/coded_frames.h"
#include "host/record/ordered_workers.h"

namespace host {

class PngFrameEncoder {
  public:
    static constexpr size_t kMostRows = 400;  // the rows a frame's hint can tell of
    // `threads` workers (at least one) encoding frames of width x height RGB bytes.
    PngFrameEncoder(int threads, int width, int height);
    PngFrameEncoder(const PngFrameEncoder&) = delete;
    PngFrameEncoder& operator=(const PngFrameEncoder&) = delete;

    // Queues a copy of `rgb` and appends to `out` the frames that are encoded by now, in
    // order. While many frames wait, it waits for the oldest, so memory stays bounded.
    // `drawn`, where given, holds every row that may differ from the frame before (as the
    // scan-out tells it). False once a frame could not be encoded.
    bool Add(std::span<const uint8_t> rgb, CodedFrames& out,
             const std::bitset<kMostRows>* drawn = nullptr);
    // Appends every frame still queued, in order, once it is encoded.
    bool Finish(CodedFrames& out);
    // CPU seconds the workers spent encoding so far.
    double CpuSeconds() { return workers_.CpuSeconds(); }

  private:
    struct Job {
        std::vector<uint8_t> rgb;
        std::vector<uint8_t> png;
        uint64_t frame = 0;  // the frame whose pixels `rgb` holds, counted from 1
    };
    uint64_t frames_ = 0;
    // For each row: the last frame in which it may have changed, while every frame came with
    // the rows drawn (0: a frame without, after which rows are compared).
    std::vector<uint64_t> rowChanged_;
    bool hinted_ = true;
    const int width_;
    const int height_;
    std::vector<Job> spare_;       // jobs handed back, their buffers kept for the next frames
    OrderedWorkers<Job> workers_;  // last: its threads use the sizes
};

}  // namespace host
