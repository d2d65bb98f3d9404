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

bool PngFrameEncoder::Add(std::span<const uint8_t> rgb, CodedFrames& out,
                          const std::bitset<kMostRows>* drawn) {
    // The jobs' buffers go round: a new one for each frame would be new pages of memory, each
    // faulted in and given back.
    Job job;
    if (!spare_.empty()) {
        job = std::move(spare_.back());
        spare_.pop_back();
    }
    ++frames_;
    const size_t rows = static_cast<size_t>(height_);
    const size_t row = static_cast<size_t>(width_) * 3;
    if (drawn == nullptr || rows > kMostRows) hinted_ = false;
    if (hinted_) {
        rowChanged_.resize(rows, 0);
        for (size_t r = 0; r < rows; ++r) {
            if ((*drawn)[r]) rowChanged_[r] = frames_;
        }
    }
    // A spare job holds a frame of a few frames before, most of whose rows are the same as
    // this one's in a show: only the rows that differ are copied, those drawn since it where
    // the scan-out tells them, else those found to differ. Reading both is cheaper than
    // writing every row again into memory another core had.
    if (job.rgb.size() != rgb.size() || job.frame == 0) {
        job.rgb.assign(rgb.begin(), rgb.end());
    } else if (hinted_) {
        for (size_t r = 0; r < rows; ++r) {
            if (rowChanged_[r] > job.frame) {
                std::memcpy(job.rgb.data() + r * row, rgb.data() + r * row, row);
            }
        }
    } else {
        for (size_t at = 0; at + row <= rgb.size(); at += row) {
            if (std::memcmp(job.rgb.data() + at, rgb.data() + at, row) != 0) {
                std::memcpy(job.rgb.data() + at, rgb.data() + at, row);
            }
        }
    }
    job.frame = frames_;
    return workers_.Add(std::move(job), [&](Job& done) {
        out.Append(done.png, true);
        spare_.push_back(std::move(done));
    });
}

bool PngFrameEncoder::Finish(CodedFrames& out) {
    return workers_.Finish([&](Job& done) { out.Append(done.png, true); });
}

}  // namespace host
