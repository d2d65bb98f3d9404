/*
 * Gives tests a payload to show, runs a program on a new machine and reads back what it left on
 * the screen. RunOnMachine returns the machine inside Run, so its text memory can still be
 * examined after the program ends, which is what CharAt, AttrAt and RowText do. Key presses can be
 * queued from the setup callback, before the program starts.
 */
#include "harness.h"

#include <cstdio>

#include "show/payload.h"

namespace testing_support {

std::vector<uint8_t> MakePayload(std::array<uint8_t, 5> settings) {
    std::vector<uint8_t> p(player::kPayloadSize, 0);
    for (int i = 0; i < 4000; i += 2) {
        p[i] = ' ';
        p[i + 1] = 0x0F;
    }
    for (int i = 0; i < 5; ++i) p[player::kSettingsOffset + i] = settings[i];
    for (int i = 0; i < player::kMusicAreaSize; ++i) p[player::kMusicAreaOffset + i] = 0x4D;
    return p;
}

Run RunOnMachine(const std::function<void()>& program, std::vector<uint8_t> payload,
                 machine::MachineOptions options,
                 const std::function<void(machine::Machine&)>& setup) {
    Run run;
    options.trace = true;
    // A limit of 0 is replaced by 600 virtual seconds, so no run started here keeps a limit of 0.
    if (options.timeLimit == 0) options.timeLimit = machine::SecondsToDots(600);
    run.machine = std::make_unique<machine::Machine>(options);
    run.payload = std::move(payload);
    run.machine->SetShowPayload(run.payload);
    if (setup) setup(*run.machine);
    run.exitCode = run.machine->Run(program);
    return run;
}

void PressEnterAt(machine::Machine& m, double seconds) {
    // The release code is the press code with bit 7 set: 1Ch becomes 9Ch.
    m.ScheduleScanCode(machine::SecondsToDots(seconds), 0x1C);
    m.ScheduleScanCode(machine::SecondsToDots(seconds + 0.1), 0x9C);
}

uint8_t CharAt(const machine::Machine& m, int column, int row) {
    // Two bytes per cell in rows of 80: column 3, row 2 is byte (80 + 2) * 2 = 164.
    return m.TextMemory()[((row - 1) * 80 + (column - 1)) * 2];
}

uint8_t AttrAt(const machine::Machine& m, int column, int row) {
    return m.TextMemory()[((row - 1) * 80 + (column - 1)) * 2 + 1];
}

std::string RowText(const machine::Machine& m, int row) {
    std::string s;
    for (int c = 1; c <= 80; ++c) s += static_cast<char>(CharAt(m, c, row));
    return s;
}

std::string CommandOutput(const std::string& command) {
    std::string out;
    std::FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

}  // namespace testing_support
