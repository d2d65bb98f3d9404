/*
 * Hooks the machine's port reads and, at the program's first keyboard poll, schedules one Enter
 * press and release in virtual time.
 */
#include "host/record/enter_after_prompt.h"

#include "host/cli/options.h"
#include "pc/pc_devices.h"

namespace host {

bool IsPromptStart(uint16_t port) {
    return port == pc::kKeyboardDataPort;
}

EnterAfterPrompt::EnterAfterPrompt(machine::Machine& machine, double delaySeconds)
    : machine_(machine),
      delay_(machine::SecondsToDots(delaySeconds)),
      chained_(std::move(machine.host().onProgramPortRead)) {
    machine_.host().onProgramPortRead = [this](uint16_t port, uint8_t value) {
        if (chained_) chained_(port, value);
        if (promptTime_ || !IsPromptStart(port)) return;
        // Set before EnterTime(), which dereferences it; once set, later polls schedule no second
        // Enter.
        promptTime_ = machine_.Now();
        machine_.ScheduleScanCode(EnterTime(), kEnterPressed);
        machine_.ScheduleScanCode(EnterTime() + machine::SecondsToDots(kEnterHoldSeconds),
                                  kEnterReleased);
    };
}

EnterAfterPrompt::~EnterAfterPrompt() {
    // This also drops the lambda holding `this`; a hook installed later would be overwritten, so
    // remove hooks in reverse order.
    machine_.host().onProgramPortRead = std::move(chained_);
}

}  // namespace host
