// Jobs done on worker threads while the caller goes on, handed back to the caller in the order
// they were queued: the frames of a recording (PNG for MKV, GIF images) are encoded side by side
// and written in order.
#pragma once

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "host/record/cpu_time.h"

namespace host {

// The cores this process may run on: its CPU affinity (taskset, cgroup cpusets), which can be
// fewer than the host has.
inline int UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

template <typename Job>
class OrderedWorkers {
  public:
    // `threads` workers (at least one) each running `work` on one job at a time; `work`
    // returns false for a job that failed. At most `mostQueued` jobs wait (0: four a worker).
    OrderedWorkers(int threads, std::function<bool(Job&)> work, size_t mostQueued = 0)
        : work_(std::move(work)),
          mostQueued_(mostQueued ? mostQueued : static_cast<size_t>(std::max(threads, 1)) * 4) {
        for (int i = 0; i < std::max(threads, 1); ++i) workers_.emplace_back([this] { Work(); });
    }
    // Jobs not started are dropped (an abandoned recording); running ones are waited for.
    ~OrderedWorkers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            waiting_.clear();
        }
        work_ready_.notify_all();
        for (std::thread& worker : workers_) worker.join();
    }
    OrderedWorkers(const OrderedWorkers&) = delete;
    OrderedWorkers& operator=(const OrderedWorkers&) = delete;

    // Queues `job`, then hands every job that is done from the front of the queue to `take`
    // (called as take(Job&) on this thread, in queue order). While more than mostQueued jobs
    // are queued it waits for the oldest, so memory stays bounded. False once a job failed.
    template <typename Take>
    bool Add(Job job, Take&& take) {
        auto slot = std::make_shared<Slot>();
        slot->job = std::move(job);
        std::unique_lock<std::mutex> lock(mutex_);
        if (failed_) return false;
        order_.push_back(slot);
        waiting_.push_back(slot);
        work_ready_.notify_one();
        return TakeDone(lock, take, mostQueued_);
    }
    // Hands every job still queued to `take`, in order, once it is done.
    template <typename Take>
    bool Finish(Take&& take) {
        std::unique_lock<std::mutex> lock(mutex_);
        return TakeDone(lock, take, 0);
    }
    // CPU seconds the workers spent on jobs so far.
    double CpuSeconds() {
        std::lock_guard<std::mutex> lock(mutex_);
        return cpuSeconds_;
    }

  private:
    struct Slot {
        Job job;
        bool done = false;
        bool ok = false;
    };

    void Work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            work_ready_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (waiting_.empty()) return;  // stopping, nothing left to do
            std::shared_ptr<Slot> slot = waiting_.front();
            waiting_.pop_front();
            lock.unlock();
            const double before = host::CpuSeconds(RUSAGE_THREAD);
            const bool ok = work_(slot->job);
            const double cpu = host::CpuSeconds(RUSAGE_THREAD) - before;
            lock.lock();
            cpuSeconds_ += cpu;
            slot->ok = ok;
            slot->done = true;
            done_.notify_all();
        }
    }

    // Hands done jobs from the front to `take`; waits for the front while more than `keep`
    // are queued. Called with the lock held; `take` runs without it.
    template <typename Take>
    bool TakeDone(std::unique_lock<std::mutex>& lock, Take& take, size_t keep) {
        for (;;) {
            while (!failed_ && !order_.empty() && order_.front()->done) {
                std::shared_ptr<Slot> slot = order_.front();
                order_.pop_front();
                if (!slot->ok) {
                    failed_ = true;
                    break;
                }
                lock.unlock();
                take(slot->job);
                lock.lock();
            }
            if (failed_ || order_.size() <= keep) return !failed_;
            done_.wait(lock, [this] { return order_.front()->done; });
        }
    }

    const std::function<bool(Job&)> work_;
    const size_t mostQueued_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable done_;
    std::deque<std::shared_ptr<Slot>> order_;    // every queued job, oldest first
    std::deque<std::shared_ptr<Slot>> waiting_;  // jobs no worker has taken yet
    bool stopping_ = false;
    bool failed_ = false;
    double cpuSeconds_ = 0;
    std::vector<std::thread> workers_;
};

}  // namespace host
