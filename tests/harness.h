// Running player code on a fresh emulated PC in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/core/machine.h"

namespace testing_support {

// A payload of the right size: blank picture, the given settings, no music (filler 4Dh).
std::vector<uint8_t> MakePayload(std::array<uint8_t, 5> settings = {0, 0, 0, 0x17, 0});

struct Run {
    std::unique_ptr<machine::Machine> machine;
    std::vector<uint8_t> payload;
    int exitCode = -1;
};

// Boots a machine (traced), gives it `payload`, runs `program` on it.
// `setup` runs on the booted machine before the program (schedule keys, install a driver).
Run RunOnMachine(const std::function<void()>& program, std::vector<uint8_t> payload = MakePayload(),
                 machine::MachineOptions options = {},
                 const std::function<void(machine::Machine&)>& setup = {});

// Schedules Enter pressed and released at `seconds` of virtual time.
void PressEnterAt(machine::Machine& m, double seconds);

// Text memory byte of cell (column, row), both from 1: character and attribute.
uint8_t CharAt(const machine::Machine& m, int column, int row);
uint8_t AttrAt(const machine::Machine& m, int column, int row);
std::string RowText(const machine::Machine& m, int row);

// What a shell command writes to its standard output (empty when it cannot run): for checking
// files with other programs' decoders and probes.
std::string CommandOutput(const std::string& command);

}  // namespace testing_support
