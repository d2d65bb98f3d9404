// One run of a show on the emulated PC, as the command line asks for it: the payload (built in
// or from a file, with previewed settings), the machine and its resident driver, scheduled
// keys, and the trace.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/options.h"
#include "host/files/output_file.h"
#include "host/files/wav.h"
#include "host/interactive/audio.h"
#include "host/record/enter_after_prompt.h"
#include "machine/core/machine.h"

namespace host {

class Session {
  public:
    // Reads the show; false with `error` set when it cannot be used.
    bool Prepare(const Options& options, bool interactive, std::string& error);
    machine::Machine& Machine() { return *machine_; }
    const Options& options() const { return options_; }
    // Runs the player to its end; returns its exit code. Throws machine::RunStopped.
    int Run();
    // Completes the WAV and trace files if they were asked for. After a run that was stopped,
    // says on stderr which scheduled Enter keys came before the prompt began, and so were lost.
    bool Finish(std::string& error);
    // When the prompt first appeared; nullopt while it has not.
    std::optional<machine::Dots> PromptTime() const { return promptTime_; }

  private:
    Options options_;
    std::vector<uint8_t> payload_;
    std::vector<uint8_t> closing_;  // the show's own closing line, as the program stores it
    WavWriter wav_;                 // --wav: the run's sound
    OutputFile trace_;              // --trace, streamed by the machine's trace
    std::unique_ptr<machine::Machine> machine_;
    std::optional<machine::Dots> promptTime_;
    bool ended_ = false;  // the program ran to its end
    AudioOut audio_;  // interactive runs: the sound on the host's device (goes before the machine)
};

// The built-in payload, the show made for the run, or the file named by --show (a show file or
// one of our DOS programs); the settings override applies. `storedClosing`, when given, receives
// the show's own closing line (empty when it has none). False with `error` naming the sizes
// expected.
bool LoadPayload(const Options& options, std::vector<uint8_t>& payload, std::string& error,
                 std::vector<uint8_t>* storedClosing = nullptr);

}  // namespace host
