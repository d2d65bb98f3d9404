// H.264 video coded inside vgashow by libx264, for an MP4 recording: the frames reach x264 as
// the planes the recorder converted, and the muxer (or ffmpeg) gets a few kilobytes of coded
// stream a frame instead of 432,000 bytes of planes to read, hand on and code on its one feeding
// thread. libx264 is loaded when a recording first asks for it (dlopen), so a run that records
// no MP4 never maps it; without it (not installed, or vgashow built without its header) the
// recorder hands ffmpeg the planes as before.
//
// The stream is coded in segments, each starting with a key frame, by one single-threaded x264
// apiece on worker threads side by side, and joined in order. x264's own threads code one
// frame beside the next, but each waits for rows of the frame before: on these small frames
// they reach no more than 1.45 times one thread's speed whatever their number, where segments
// coded side by side go as many times faster as there are cores for them. A segment keeps its
// frames until a worker takes it, as its first frame's planes and then only the pairs of lines
// each frame changed (most of a show's frames change a few lines), so that waiting segments
// take little memory.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/record/coded_frames.h"
#include "host/record/ordered_workers.h"

namespace host {

struct H264Settings {
    int width = 0;  // of the 4:2:0 planes handed in
    int height = 0;
    uint32_t rateNumerator = 0;  // frames a second, as a fraction
    uint32_t rateDenominator = 1;
    int sarNumerator = 1;  // the stored pixels' aspect ratio, written into the stream
    int sarDenominator = 1;
    int threads = 1;     // segments coded side by side
    int quantiser = 12;  // the same for every frame: lower is better
    // Frames a segment: each begins with a key frame (some 30 KB of a show's picture against
    // some 1 KB for the others), so longer segments make a smaller file and shorter ones let
    // the workers share a short recording. A segment also ends once the lines it keeps pass
    // 8 MB (some 19 frames changed whole), which bounds what waiting segments hold.
    int segmentFrames = 140;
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
    // Keeps one frame: its Y, Cb and Cr planes (width x height x 3 / 2 bytes) and the pairs of
    // lines (one line of chroma each) that differ from the frame before, in increasing order
    // (all of them for the first frame; none for a frame shown again). Appends to `out` the
    // frames of the segments coded by now, in order. While `threads` segments wait for
    // workers it waits for the oldest. False once x264 failed.
    bool Encode(std::span<const uint8_t> planes, std::span<const uint16_t> changedPairs,
                CodedFrames& out);
    // Codes what is kept and appends every segment still to come.
    bool Finish(CodedFrames& out);
    // The stream's parameter sets (SPS and PPS, Annex B), as every key frame carries them
    // too: what a container keeps in its header (valid after Open).
    const std::vector<uint8_t>& Headers() const { return headers_; }
    uint64_t FramesIn() const { return framesIn_; }
    uint64_t FramesOut() const { return framesOut_; }
    // CPU seconds the workers spent coding (valid after Finish).
    double CpuSeconds() const { return cpuSeconds_; }

  private:
    struct Segment {
        std::vector<uint8_t> first;     // the planes of its first frame
        std::vector<uint32_t> changes;  // for each later frame: where its pairs end in `pairs`
        std::vector<uint16_t> pairs;    // the line pairs the later frames changed
        std::vector<uint8_t> lines;     // their bytes: two lines of Y, one of Cb, one of Cr
        CodedFrames coded;              // the segment's frames, once coded
        uint64_t frames = 0;
    };
    // On a worker: codes a whole segment with an x264 of its own.
    bool Code(Segment& segment);
    bool Submit(CodedFrames& out);
    void TakeCoded(Segment& done, CodedFrames& out);

    H264Settings settings_;
    void* parameters_ = nullptr;  // x264_param_t, as every segment's x264 is opened with
    size_t pairBytes_ = 0;        // of one pair of lines in the planes
    std::vector<uint8_t> headers_;
    uint64_t framesIn_ = 0;
    uint64_t framesOut_ = 0;
    double cpuSeconds_ = 0;
    Segment filling_;             // the segment frames are added to
    std::vector<Segment> spare_;  // segments handed back, their buffers kept for the next
    std::unique_ptr<OrderedWorkers<Segment>> workers_;
};

}  // namespace host
