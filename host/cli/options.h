// The vgashow command line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/cli/option_table.h"
#include "pc/fm_driver_calls.h"

namespace host {

// vgashow's exit codes besides the program's own: a usage error, and a run that was stopped
// (window closed, time limit, interrupted).
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 3;
// A headless run that no key ends stops after this much virtual time.
constexpr double kHeadlessTimeLimitSeconds = 3600;
// The latest moment any time on the command line may name: a day of virtual time.
constexpr double kMaxVirtualSeconds = 86400;
// Set-1 scan codes of the Enter key going down and up.
constexpr uint8_t kEnterPressed = 0x1C;
constexpr uint8_t kEnterReleased = 0x9C;
// How long an Enter pressed by vgashow (--press-enter-at, a recording's own) is held down.
constexpr double kEnterHoldSeconds = 0.1;

enum class FrontendKind { kAuto, kWindow, kTerminal, kHeadless };
enum class TerminalMode { kCells, kPixels };

struct ScheduledKey {
    double seconds;
    uint8_t code;
};

struct Screenshot {
    double seconds;
    std::string file;
};

struct Options {
    FrontendKind frontend = FrontendKind::kAuto;
    TerminalMode terminalMode = TerminalMode::kCells;
    std::optional<double> pressEnterAt;
    std::vector<ScheduledKey> keys;
    std::string traceFile;
    std::optional<double> timeLimit;  // virtual seconds
    std::string profile = "486";
    std::optional<std::array<uint8_t, 5>> settings;
    std::string showFile;
    // A show made by `vgashow make` for this run, in place of the built-in one: its payload and
    // its closing line in stored form (empty: the program's own).
    std::vector<uint8_t> madePayload;
    std::vector<uint8_t> madeClosing;
    std::string exportPayload;
    std::string exportExe;
    std::string exportDriver;
    std::string exportHtml;
    std::string exportMaker;
    uint8_t fmInterrupt = pc::kFirstFmDriverVector;
    bool fmDriver = true;
    std::string opl = "nuked";
    bool terminusCharacterSet = false;  // --character-set terminus: the card draws with Terminus
    std::string wavFile;
    bool sound = true;
    std::string recordFile;
    std::string ffmpeg;
    std::optional<int> scale;
    bool squarePixels = false;
    bool fullscreen = false;
    bool quiet = false;
    std::vector<Screenshot> screenshots;
    std::string framesDir;
    bool help = false;
    bool version = false;
    bool licenses = false;
    // Not on the command line: the machine makes the program's busy waits read by read (see
    // machine::MachineOptions), for checking them against the worked-out ones.
    bool pollBusyWaits = false;
    // Not on the command line: a headless run makes the chip's samples on a thread of its own
    // (see machine::Opl2::SynthesizeOnThread) unless this is off.
    bool synthesisThread = true;
};

// The options of the command, one row each (host/cli/options.cpp); `vgashow make` takes those
// whose row says it passes them on.
std::span<const OptionRow<Options>> OptionTable();

// Parses argv; on a usage error returns nullopt and sets `error`.
std::optional<Options> ParseOptions(int argc, char** argv, std::string& error);
std::string UsageText();
// Writes `text` to standard output and flushes it; false with the reason when it could not be
// written whole (a full disk, a closed file).
bool WriteStandardOutput(const std::string& text, std::string& error);

// "1C@2.5,9C@2.6" into keys; false with `error` set on a malformed list or a time past
// kMaxVirtualSeconds.
bool ParseKeyList(const std::string& text, std::vector<ScheduledKey>& keys, std::string& error);

}  // namespace host
