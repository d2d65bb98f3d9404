#include "host/record/png_frames.h"

#include <cstring>

#include "host/files/png.h"

namespace host {

PngFrameEncoder::PngFrameEncoder(int threads, int width, int height)
    : width_(width), height_(height), workers_(threads, [this](Job& job) {
          // The fast setting (zlib level 1, one filter): these frames are long runs of a few
          // colours, where stronger settings cost several times the time for a little less
          // size.
          return EncodePng(width_, height_, job.rgb, job.png, true);
      }) {}

bool PngFrameEncoder::Add(std::span<const uint8_t> rgb, CodedFrames& out) {
    // The jobs' buffers go round: a new one for each frame would be new pages of memory, each
    // faulted in and given back.
    Job job;
    if (!spare_.empty()) {
        job = std::move(spare_.back());
        spare_.pop_back();
    }
    // A spare job holds a frame of a few frames before, most of whose rows are the same as
    // this one's in a show: only the rows that differ are copied. Reading both is cheaper than
    // writing every row again into memory another core had.
    if (job.rgb.size() == rgb.size()) {
        const size_t row = static_cast<size_t>(width_) * 3;
        for (size_t at = 0; at + row <= rgb.size(); at += row) {
            if (std::memcmp(job.rgb.data() + at, rgb.data() + at, row) != 0) {
                std::memcpy(job.rgb.data() + at, rgb.data() + at, row);
            }
        }
    } else {
        job.rgb.assign(rgb.begin(), rgb.end());
    }
    return workers_.Add(std::move(job), [&](Job& done) {
        out.Append(done.png, true);
        spare_.push_back(std::move(done));
    });
}

bool PngFrameEncoder::Finish(CodedFrames& out) {
    return workers_.Finish([&](Job& done) { out.Append(done.png, true); });
}

}  // namespace host
