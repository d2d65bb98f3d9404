/*
 * Collects scan codes and a stop request under a mutex, so other threads can post them, and
 * delivers them on the thread that calls Service.
 */
#include "machine/host_link.h"

#include <utility>

namespace machine {

void HostLink::PostScanCode(uint8_t code) {
    std::lock_guard lock(mutex_);
    postedScanCodes_.push_back(code);
}

void HostLink::RequestStop(std::string reason) {
    {
        std::lock_guard lock(mutex_);
        stopReason_ = std::move(reason);
    }
    stopRequested_ = true;
}

void HostLink::Service(const std::function<void(uint8_t)>& receive) {
    std::deque<uint8_t> codes;
    {
        std::lock_guard lock(mutex_);
        // Swapping empties the shared queue, so receive can run without holding the lock.
        codes.swap(postedScanCodes_);
    }
    for (uint8_t code : codes) receive(code);
    if (stopRequested_) {
        std::string reason;
        {
            std::lock_guard lock(mutex_);
            reason = stopReason_;
        }
        throw RunStopped{reason};
    }
}

}  // namespace machine
