/*
 * Turns a user's choices into a machine ready to run a show. ChooseShowMachine replaces a choice
 * it cannot use by a default, while MakeShowMachine checks the payload and the closing line before
 * it builds anything and reports a bad one through `error`.
 */
#include "machine/run/show_machine.h"

#include "machine/firmware/fm_resident.h"
#include "machine/run/profile.h"
#include "show/marquee.h"
#include "show/payload.h"

namespace machine {

static_assert(player::kPayloadSize == 38101, "the message below names the payload's size");

ShowMachineSetup ChooseShowMachine(std::string_view profile, std::string_view opl, bool fmDriver,
                                   int fmInterrupt) {
    ShowMachineSetup setup;
    const MachineProfile* chosen = FindProfile(profile);
    setup.options.profile = chosen != nullptr ? chosen : &kProfile486;
    setup.core = opl == "fast" ? OplCore::kFast : OplCore::kNuked;
    setup.fmDriver = fmDriver;
    setup.fmInterrupt =
        fmInterrupt >= pc::kFirstFmDriverVector && fmInterrupt <= pc::kLastFmDriverVector
            ? static_cast<uint8_t>(fmInterrupt)
            : pc::kFirstFmDriverVector;
    return setup;
}

bool IsStoredClosingLine(std::span<const uint8_t> closing) {
    // The length byte does not count itself, so 6 bytes starting with 5 match. A single 0 byte
    // passes too, as an empty line.
    return !closing.empty() && closing.size() <= sizeof player::MarqueeText.bytes &&
           closing.size() == size_t{closing[0]} + 1u;
}

std::unique_ptr<Machine> MakeShowMachine(const ShowMachineSetup& setup,
                                         std::span<const uint8_t> payload,
                                         std::vector<uint8_t>& closing, std::string& error) {
    if (payload.size() != player::kPayloadSize) {
        error = "the show payload is not of the 38,101 bytes a payload has";
        return nullptr;
    }
    if (!closing.empty() && !IsStoredClosingLine(closing)) {
        error = "the closing line is not a length byte and that many characters";
        return nullptr;
    }
    auto machine = std::make_unique<Machine>(setup.options);
    machine->SetShowPayload(payload);
    if (!closing.empty()) {
        // The check above keeps the size within the constant, so this can only add zeros. A padded
        // line shorter than the constant no longer passes IsStoredClosingLine, so making another
        // machine takes the unpadded line again.
        closing.resize(sizeof player::MarqueeText.bytes, 0);
        machine->LoadProgramConstant(player::MarqueeText.bytes, closing);
    }
    machine->InstallOpl2(setup.core);
    if (setup.fmDriver) InstallFmDriver(*machine, setup.fmInterrupt);
    return machine;
}

}  // namespace machine
