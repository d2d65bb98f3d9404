// PNG frames for a lossless recording, encoded on worker threads while the run goes on and
// handed back in the order they came: ffmpeg then only muxes them, and a frame crosses the pipe
// as some kilobytes instead of 864,000 raw bytes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace host {

class PngFrameEncoder {
  public:
    // `threads` workers (at least one) encoding frames of width x height RGB bytes.
    PngFrameEncoder(int threads, int width, int height);
    ~PngFrameEncoder();
    PngFrameEncoder(const PngFrameEncoder&) = delete;
    PngFrameEncoder& operator=(const PngFrameEncoder&) = delete;

    // Queues a copy of `rgb` and appends to `out` the frames that are encoded by now, in
    // order. While many frames wait, it waits for the oldest, so memory stays bounded.
    // False once a frame could not be encoded.
    bool Add(std::span<const uint8_t> rgb, std::vector<uint8_t>& out);
    // Appends every frame still queued, in order, once it is encoded.
    bool Finish(std::vector<uint8_t>& out);

  private:
    struct Job {
        std::vector<uint8_t> rgb;
        std::vector<uint8_t> png;
        bool done = false;
        bool ok = false;
    };
    void Work();
    // Appends finished frames from the front; with `wait`, waits for the front while more
    // than `keep` frames are queued. Called with the lock held.
    bool TakeFinished(std::unique_lock<std::mutex>& lock, std::vector<uint8_t>& out, size_t keep);

    const int width_;
    const int height_;
    const size_t mostQueued_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable finished_;
    std::deque<std::shared_ptr<Job>> order_;    // every queued frame, oldest first
    std::deque<std::shared_ptr<Job>> waiting_;  // frames no worker has taken yet
    bool stopping_ = false;
    bool failed_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace host
