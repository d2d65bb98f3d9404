// Enter pressed on its own at the prompt, as a recording made without keys has it: by the
// command's recordings and by the web page's, which run the same machine.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "machine/core/machine.h"
#include "machine/core/timing.h"

namespace host {

// How long the prompt bounces in a recording made without keys.
constexpr double kDefaultEnterDelaySeconds = 8.0;

// The moment the prompt begins: the program's first read of the keyboard controller's data
// port (60h). A show reads the keyboard only to wait for Enter, polling that port with the
// keyboard's interrupt line closed; a read of it is the machine's own sign that the program
// waits for a key, whatever the program draws meanwhile.
bool IsPromptStart(uint16_t port);

// Presses Enter `delaySeconds` of virtual time after the prompt begins (IsPromptStart: the
// program first polls the keyboard). The machine's earlier port-read hook (the session's) is
// called first while this lives, and put back when it goes.
class EnterAfterPrompt {
  public:
    EnterAfterPrompt(machine::Machine& machine, double delaySeconds);
    ~EnterAfterPrompt();
    EnterAfterPrompt(const EnterAfterPrompt&) = delete;
    EnterAfterPrompt& operator=(const EnterAfterPrompt&) = delete;

    // When the prompt appeared; nullopt while it has not.
    std::optional<machine::Dots> PromptTime() const { return promptTime_; }
    machine::Dots EnterTime() const { return *promptTime_ + delay_; }

  private:
    machine::Machine& machine_;
    machine::Dots delay_;
    std::optional<machine::Dots> promptTime_;
    std::function<void(uint16_t port, uint8_t value)> chained_;
};

}  // namespace host
