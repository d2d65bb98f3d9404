// Frames coded by vgashow (PNG, H.264) on their way to the file: their bytes one after another,
// and where each ends, so that they can go on as one stream (to ffmpeg's pipe) or one packet a
// frame (to a muxer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace host {

struct CodedFrames {
    struct Frame {
        size_t end;  // in `bytes`
        bool key;    // a frame a decoder can start at
    };
    std::vector<uint8_t> bytes;
    std::vector<Frame> frames;

    void Clear() {
        bytes.clear();
        frames.clear();
    }
    // Appends one frame.
    void Append(std::span<const uint8_t> frame, bool key) {
        bytes.insert(bytes.end(), frame.begin(), frame.end());
        frames.push_back({bytes.size(), key});
    }
    // Appends every frame of `more`.
    void Append(const CodedFrames& more) {
        const size_t base = bytes.size();
        bytes.insert(bytes.end(), more.bytes.begin(), more.bytes.end());
        for (const Frame& frame : more.frames) frames.push_back({base + frame.end, frame.key});
    }
    // Frame `i`'s bytes.
    std::span<const uint8_t> FrameBytes(size_t i) const {
        const size_t start = i == 0 ? 0 : frames[i - 1].end;
        return {bytes.data() + start, frames[i].end - start};
    }
};

}  // namespace host
