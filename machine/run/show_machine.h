// The machine a show runs on, set up in one place for the vgashow command and the web page: the
// profile and chip core by the names the command line gives them, the show payload mapped, the
// show's own closing line in place of the program's, the OPL2, and the resident FM driver.
// What only one of them has (the trace, the pacing, the sound's sinks, the scan-out, keys) is
// added by that one to the machine made here.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/core/machine.h"
#include "machine/devices/opl2.h"
#include "pc/fm_driver_calls.h"

namespace machine {

struct ShowMachineSetup {
    MachineOptions options;  // the profile among them
    OplCore core = OplCore::kNuked;
    bool fmDriver = true;
    uint8_t fmInterrupt = pc::kFirstFmDriverVector;
};

// The set-up for a --profile name (the 486 for a name it does not know), an --opl name ("fast"
// for the fast core, else Nuked) and the driver's vector (80h when outside 80h-8Fh).
ShowMachineSetup ChooseShowMachine(std::string_view profile, std::string_view opl, bool fmDriver,
                                   int fmInterrupt);

// A show's own closing line in the form the program stores it: a length byte and that many
// bytes, no larger than the program's own constant.
bool IsStoredClosingLine(std::span<const uint8_t> closing);

// The machine for one run: built with `setup.options`, `payload` mapped as the show payload,
// `closing` (unless it is empty) loaded in place of the program's closing line, the OPL2 with
// `setup.core`, and the FM driver resident when `setup.fmDriver`. `payload` and `closing` must
// outlive the machine; `closing` is padded to the constant's size. Null with `error` when the
// payload is not a show payload or the closing line not in its stored form.
std::unique_ptr<Machine> MakeShowMachine(const ShowMachineSetup& setup,
                                         std::span<const uint8_t> payload,
                                         std::vector<uint8_t>& closing, std::string& error);

}  // namespace machine
