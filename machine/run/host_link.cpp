/*
 * Carries scan codes and a stop request from other threads to the machine's thread, which collects
 * them in Service.
 */
#include "machine/run/host_link.h"

#include <utility>

namespace machine {

void HostLink::PostScanCode(uint8_t code) {
    std::lock_guard lock(mutex_);
    postedScanCodes_.push_back(code);
    scanCodesPosted_.store(true, std::memory_order_release);
}

void HostLink::RequestStop(std::string reason) {
    {
        std::lock_guard lock(mutex_);
        stopReason_ = std::move(reason);
    }
    // Set after the reason, so a Service that sees the flag finds the reason stored.
    stopRequested_ = true;
}

void HostLink::Service(const std::function<void(uint8_t)>& receive) {
    if (scanCodesPosted_.load(std::memory_order_acquire)) {
        receivedScanCodes_.clear();  // those of the frame before, kept for their storage
        {
            std::lock_guard lock(mutex_);
            // Swapping and clearing under one lock loses no code: a later post sets the flag
            // again. `receive` then runs unlocked, so it may itself post.
            receivedScanCodes_.swap(postedScanCodes_);
            scanCodesPosted_.store(false, std::memory_order_relaxed);
        }
        for (uint8_t code : receivedScanCodes_) receive(code);
    }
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
