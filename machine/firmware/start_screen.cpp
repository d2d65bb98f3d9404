// The screen the program is started from: a DOS prompt in mode 3, with the command that ran
// the program, and the cursor at the start of the line below it.
#include <string_view>

#include "machine/core/firmware_bus.h"
#include "machine/devices/vga.h"
#include "machine/firmware/firmware.h"
#include "pc/pc_layout.h"

namespace machine {

void DrawStartScreen(FirmwareBus& machine) {
    static constexpr std::string_view kLines[] = {
        "",
        "DOS Version 6.22",
        "",
        "C:\\>cd \\shows",
        "",
        "C:\\SHOWS>dir /w",
        "",
        " Volume in drive C has no label",
        " Directory of C:\\SHOWS",
        "",
        "[.]            [..]           VGASHOW.EXE    README.TXT",
        "        2 file(s)         41,862 bytes",
        "        2 dir(s)     318,767,104 bytes free",
        "",
        "C:\\SHOWS>vgashow",
    };
    auto text = machine.TextMemory();
    uint8_t row = 0;
    for (std::string_view line : kLines) {
        for (size_t column = 0; column < line.size() && column < 80; ++column) {
            text[(row * 80 + column) * 2] = static_cast<uint8_t>(line[column]);
        }
        ++row;
    }
    machine.SetBiosDataByte(pc::bda::kCursorPositions, 0);
    machine.SetBiosDataByte(pc::bda::kCursorPositions + 1, row);
    const uint16_t location = static_cast<uint16_t>(row * 80);
    machine.vga().SetCrtc(vga::crtc::kCursorLocationHigh, vga::HighByte(location));
    machine.vga().SetCrtc(vga::crtc::kCursorLocationLow, vga::LowByte(location));
}

}  // namespace machine
