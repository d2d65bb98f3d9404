// An animated GIF written by vgashow itself, its frames LZW-coded side by side on worker
// threads and written in order. Each frame is stored as the rectangle that changed since the
// frame before ("do not dispose"), the pixels inside it that did not change transparent, with
// the colours of one global table that grows as colours come (a frame whose colours do not fit
// there brings its own). A frame identical to the one before lengthens its delay instead of
// being stored. The file loops for ever (the NETSCAPE2.0 extension), as ffmpeg's GIFs do.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/record/ordered_workers.h"

namespace host {

// GIF image data for `pixels` (colour numbers below 2^minCodeSize): the minimum code size, the
// LZW codes (variable width up to 12 bits, a clear code whenever the table fills) in sub-blocks
// of at most 255 bytes, and the empty block that ends them. Appended to `out`.
void AppendGifImageData(std::span<const uint8_t> pixels, int minCodeSize,
                        std::vector<uint8_t>& out);

// RGB pixels as colour numbers: `indices` one byte a pixel of `rgb`, `palette` the colours as
// 0xRRGGBB in the order they first come. Past 256 colours each further colour is shown as the
// nearest of the first 256; false then.
bool ToPaletted(std::span<const uint8_t> rgb, std::vector<uint8_t>& indices,
                std::vector<uint32_t>& palette);

struct GifSettings {
    // Workers coding frames; 0: each frame is coded on the caller's thread as it is added (a
    // host without threads, as a web page's module).
    int threads = 1;
    // Frames come as sourceWidth x sourceHeight RGB bytes and are shown as width x height, each
    // pixel the nearest pixel of the frame (whole pixels when the sizes are multiples).
    int sourceWidth = 0;
    int sourceHeight = 0;
    int width = 0;
    int height = 0;
    // Unchanged pixels inside a frame's rectangle left transparent (else stored again).
    bool transparency = true;
};

class GifWriter {
  public:
    explicit GifWriter(const GifSettings& settings);
    ~GifWriter();  // a file not finished is closed as it is (the caller removes it)
    GifWriter(const GifWriter&) = delete;
    GifWriter& operator=(const GifWriter&) = delete;

    // Starts the file at `path` (a work file, replaced if it exists); false with `error` set
    // to why not.
    bool Open(const std::string& path, std::string& error);
    // A frame of sourceWidth x sourceHeight RGB bytes shown for `centiseconds`; a copy is
    // kept. False once the file could not be written.
    bool Add(std::span<const uint8_t> rgb, int centiseconds);
    // Writes what is still queued and completes the file; false with `error` set to why not.
    bool Finish(std::string& error);

    // Frames whose changed pixels held more than 256 colours: the others are shown as the
    // nearest of the first 256.
    uint64_t ApproximatedFrames() const { return approximated_.load(); }
    // Images stored in the file (frames less those that only lengthened a delay).
    uint64_t Images() const { return images_; }
    // Why the file could not be written, once Add has failed.
    std::string Error() const;
    // CPU seconds the workers spent coding.
    double CpuSeconds() { return workers_ ? workers_->CpuSeconds() : cpuSeconds_; }

  private:
    struct Image {
        int x = 0, y = 0, width = 0, height = 0;
        std::vector<uint32_t> localTable;  // empty: the global table
        int transparent = -1;              // the transparent colour number, or -1
        std::vector<uint8_t> data;         // AppendGifImageData's bytes
    };
    using Frame = std::shared_ptr<const std::vector<uint8_t>>;
    struct Job {
        uint64_t index = 0;
        int centiseconds = 0;
        Frame rgb;
        Frame previous;              // null for the first frame
        std::optional<Image> image;  // none: the same picture as the frame before
    };
    // A copy of `rgb` in a buffer of the pool, which goes back there when no job needs it.
    Frame Copy(std::span<const uint8_t> rgb);
    bool Code(Job& job);
    void Take(Job& job);
    void WriteHeld();
    void Write(const void* bytes, size_t size);

    const GifSettings settings_;
    std::vector<int> columns_;  // the source column of each column of the picture
    std::vector<int> rows_;     // the source row of each row
    std::FILE* file_ = nullptr;
    int writeError_ = 0;  // errno of the first write that failed
    // The global table, grown in frame order by the workers (turn_ says whose turn it is).
    std::mutex tableMutex_;
    std::condition_variable turnCv_;
    uint64_t turn_ = 0;
    std::vector<uint32_t> global_;
    bool approximatedBefore_ = false;  // the picture shows colours of a frame of >256
    std::unordered_map<uint32_t, uint8_t> globalIndex_;
    std::atomic<uint64_t> approximated_{0};
    std::mutex poolMutex_;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> pool_;
    // This thread's: the last frame added, the image waiting for its delay to be known.
    Frame last_;
    uint64_t added_ = 0;
    std::optional<Image> held_;
    int heldDelay_ = 0;
    uint64_t images_ = 0;
    double cpuSeconds_ = 0;
    std::unique_ptr<OrderedWorkers<Job>> workers_;  // none when threads is 0
    bool started_ = false;
    bool codingFailed_ = false;
};

}  // namespace host
