// H.264 video coded inside vgashow by libx264, for an MP4 recording: the frames reach x264 as
// the planes the recorder converted, and ffmpeg gets a few kilobytes of coded stream a frame
// to mux instead of 432,000 bytes of planes to read, hand on and code on its one feeding
// thread. libx264 is loaded when a recording first asks for it (dlopen), so a run that records
// no MP4 never maps it; without it (not installed, or vgashow built without its header) the
// recorder hands ffmpeg the planes as before.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/record/ordered_workers.h"

namespace host {

struct H264Settings {
    int width = 0;  // of the 4:2:0 planes handed in
    int height = 0;
    uint32_t rateNumerator = 0;  // frames a second, as a fraction
    uint32_t rateDenominator = 1;
    int sarNumerator = 1;  // the stored pixels' aspect ratio, written into the stream
    int sarDenominator = 1;
    int threads = 1;     // x264's frame threads
    int quantiser = 12;  // the same for every frame: lower is better
};

class H264Encoder {
  public:
    // Whether libx264 loads here (tried once, on the first call); else `why` says why not.
    static bool Available(std::string* why = nullptr);

    H264Encoder() = default;
    ~H264Encoder();
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    // False with `error` set when libx264 is missing or refuses the settings.
    bool Open(const H264Settings& settings, std::string& error);
    // Queues a copy of one frame of Y, Cb and Cr planes (width x height x 3 / 2 bytes) and
    // appends to `out` the Annex B stream of the frames coded by now. The frames are handed to
    // x264 on a thread of their own, which takes x264's share of the work off the caller's
    // thread (the machine's); x264's threads code several frames at once, so a frame comes
    // out some calls later. While many frames wait, it waits for the oldest. False once x264
    // failed.
    bool Encode(std::span<const uint8_t> planes, std::vector<uint8_t>& out);
    // Appends every frame still held, and closes the encoder.
    bool Finish(std::vector<uint8_t>& out);
    uint64_t FramesIn() const { return framesIn_; }
    uint64_t FramesOut() const { return framesOut_; }
    // CPU seconds of the feeding thread and of x264's threads (valid after Finish).
    double CpuSeconds() const { return cpuSeconds_; }

  private:
    struct Job {
        std::vector<uint8_t> planes;
        std::vector<uint8_t> coded;
    };
    // On the feeding thread: hands x264 one frame, keeps what it gives back.
    bool Code(Job& job);
    void Close();

    void* encoder_ = nullptr;  // x264_t
    H264Settings settings_;
    uint64_t framesIn_ = 0;
    uint64_t framesOut_ = 0;
    std::vector<int> codingThreads_;  // x264's own
    double cpuSeconds_ = 0;
    std::vector<Job> spare_;  // jobs handed back, their buffers kept for the next frames
    std::unique_ptr<OrderedWorkers<Job>> feeder_;  // one thread: frames reach x264 in order
};

}  // namespace host
