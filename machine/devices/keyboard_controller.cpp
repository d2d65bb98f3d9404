/*
 * Feeds scan codes to the program through a one-byte buffer. Schedule keeps future codes sorted by
 * time, RunUntil passes those that are due to Receive, and Receive fills the buffer or queues the
 * code behind it. Reading the data port frees the buffer and pulls in the next queued code.
 */
#include "machine/devices/keyboard_controller.h"

#include <algorithm>

#include "pc/pc_devices.h"

namespace machine {

uint8_t KeyboardController::In(uint16_t port) {
    if (port == pc::kSystemControlPort) return portB_;
    if (port == pc::kKeyboardStatusPort) {
        constexpr uint8_t kIdle =
            pc::kKeyboardNotInhibited | pc::kKeyboardLastWriteCommand | pc::kKeyboardSystemFlag;
        return static_cast<uint8_t>(kIdle | (outputFull_ ? pc::kKeyboardOutputFull : 0));
    }
    const uint8_t value = output_;
    if (outputFull_)
        bus_.WithdrawInterrupt(pc::kKeyboardLine);  // the read empties the buffer: IRQ1 drops
    outputFull_ = false;
    // Refilling comes after the withdrawal above, which would otherwise cancel the new code's
    // request.
    if (!waiting_.empty()) {
        output_ = waiting_.front();
        waiting_.pop_front();
        outputFull_ = true;
        bus_.RequestInterrupt(pc::kKeyboardLine);
    }
    return value;
}

void KeyboardController::Out(uint16_t port, uint8_t value) {
    if (port == pc::kSystemControlPort) portB_ = value;
    // Commands to the keyboard (60h) and controller (64h) are accepted and ignored.
}

void KeyboardController::Receive(uint8_t code) {
    if (!outputFull_) {
        output_ = code;
        outputFull_ = true;
        bus_.RequestInterrupt(pc::kKeyboardLine);
    } else {
        waiting_.push_back(code);
    }
}

void KeyboardController::Schedule(Dots time, uint8_t code) {
    // Searching from nextScheduled_ keeps a late entry out of the delivered part. Equal times keep
    // their order: with 100, 200 and 300 pending, a second 200 goes in before 300.
    const auto at = std::upper_bound(
        scheduled_.begin() + static_cast<std::ptrdiff_t>(nextScheduled_), scheduled_.end(), time,
        [](Dots t, const std::pair<Dots, uint8_t>& e) { return t < e.first; });
    scheduled_.insert(at, {time, code});
    bus_.RescheduleEvents();
}

Dots KeyboardController::NextEventTime() const {
    // The largest Dots value means nothing is pending.
    return nextScheduled_ < scheduled_.size() ? scheduled_[nextScheduled_].first : ~Dots{0};
}

void KeyboardController::RunUntil(Dots now) {
    while (nextScheduled_ < scheduled_.size() && scheduled_[nextScheduled_].first <= now) {
        Receive(scheduled_[nextScheduled_++].second);
    }
}

}  // namespace machine
