#include "host/png_frames.h"

#include <algorithm>

#include "host/png.h"

namespace host {

PngFrameEncoder::PngFrameEncoder(int threads, int width, int height)
    : width_(width), height_(height), mostQueued_(static_cast<size_t>(std::max(threads, 1)) * 4) {
    for (int i = 0; i < std::max(threads, 1); ++i) workers_.emplace_back([this] { Work(); });
}

PngFrameEncoder::~PngFrameEncoder() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        waiting_.clear();  // an abandoned recording: frames not started are not wanted
    }
    work_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void PngFrameEncoder::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (waiting_.empty()) return;  // stopping, nothing left to encode
        std::shared_ptr<Job> job = waiting_.front();
        waiting_.pop_front();
        lock.unlock();
        // The fast setting (zlib level 1, one filter): these frames are long runs of a few
        // colours, where stronger settings cost several times the time for a little less size.
        const bool ok = EncodePng(width_, height_, job->rgb, job->png, true);
        job->rgb = {};
        lock.lock();
        job->ok = ok;
        job->done = true;
        finished_.notify_all();
    }
}

bool PngFrameEncoder::TakeFinished(std::unique_lock<std::mutex>& lock, std::vector<uint8_t>& out,
                                   size_t keep) {
    for (;;) {
        while (!order_.empty() && order_.front()->done) {
            const Job& job = *order_.front();
            if (!job.ok) failed_ = true;
            out.insert(out.end(), job.png.begin(), job.png.end());
            order_.pop_front();
        }
        if (failed_ || order_.size() <= keep) return !failed_;
        finished_.wait(lock, [this] { return order_.front()->done; });
    }
}

bool PngFrameEncoder::Add(std::span<const uint8_t> rgb, std::vector<uint8_t>& out) {
    auto job = std::make_shared<Job>();
    job->rgb.assign(rgb.begin(), rgb.end());
    std::unique_lock<std::mutex> lock(mutex_);
    if (failed_) return false;
    order_.push_back(job);
    waiting_.push_back(job);
    work_.notify_one();
    return TakeFinished(lock, out, mostQueued_);
}

bool PngFrameEncoder::Finish(std::vector<uint8_t>& out) {
    std::unique_lock<std::mutex> lock(mutex_);
    return TakeFinished(lock, out, 0);
}

}  // namespace host
