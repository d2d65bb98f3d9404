// Test builds of the DOS program that drive the run-time support's own exits on real DOS.
//
// VGASHOW_TEST_FAULT: the console is started, then a division by zero faults (vector 00h):
//   the program must end with "Runtime error 200 at SSSS:OOOO." and exit code 200.
// VGASHOW_TEST_BREAK: the console is started and the keyboard line left open; the program
//   creates READY.TXT and waits up to about 20 seconds for Ctrl-Break, then writes a line: a
//   Ctrl-Break recorded by then shows ^C and ends the program with 255, else it ends with 0.
// VGASHOW_TEST_FONT: the 256 characters of the display's built-in character set, 64 a row on
//   rows 1 to 4 in attribute 0Fh, cursor hidden; READY.TXT, then about 20 seconds of waiting
//   or until a key is pressed: a reference for reading characters off screenshots.
#include "display/console.h"
#include "display/registers.h"
#include "dos/dos_runtime.h"

#if !defined(VGASHOW_TEST_FAULT)
namespace {

void CreateReadyFile() {
    static const char kName[] = "READY.TXT";
    pc::RegisterBlock r{};
    r.ax = 0x3C00;  // create a file, no attributes
    r.cx = 0;
    r.ds = pc::AddressOf(kName, sizeof kName).segment;
    r.dx = pc::AddressOf(kName, sizeof kName).offset;
    pc::CallInterrupt(0x21, r);
    if (r.flags & 1) return;
    r.bx = r.ax;
    r.ax = 0x3E00;  // close it
    pc::CallInterrupt(0x21, r);
}

}  // namespace
#endif

#if defined(VGASHOW_TEST_FAULT)
// Kept out of line so that the map file shows where the faulting division lies.
extern "C" __attribute__((noinline)) uint16_t DivideByZero(volatile uint16_t* divisor) {
    const uint16_t dividend = 1000;
    return static_cast<uint16_t>(dividend / *divisor);
}
#endif

extern "C" void DosMain() {
    player::StartConsole();
#if defined(VGASHOW_TEST_FAULT)
    volatile uint16_t zero = 0;
    player::currentAttribute = static_cast<uint8_t>(DivideByZero(&zero));
    static const uint8_t kNotReached[] = "no fault";
    player::WriteLine(kNotReached, sizeof kNotReached - 1);
    player::ExitProgram(1);
#elif defined(VGASHOW_TEST_FONT)
    player::ClearScreen();
    for (uint16_t code = 0; code < 256; ++code) {
        const uint16_t at = static_cast<uint16_t>((code / 64 * 80 + code % 64) * 2);
        pc::WriteByte(player::TextScreenAt(at), static_cast<uint8_t>(code));
        pc::WriteByte(player::TextScreenAt(static_cast<uint16_t>(at + 1)), 0x0F);
    }
    player::HideCursor();
    CreateReadyFile();
    for (uint16_t waited = 0; waited < 2000; ++waited) {
        pc::RegisterBlock r{};
        r.ax = 0x0100;
        pc::CallInterrupt(0x16, r);
        if (!(r.flags & 0x40)) break;  // a key is waiting
        player::PauseMs(10);
    }
    player::ExitProgram(0);
#else
    CreateReadyFile();
    for (uint16_t waited = 0; waited < 2000 && !player::breakPending; ++waited) {
        player::PauseMs(10);
    }
    static const uint8_t kWaited[] = "waited";
    player::WriteLine(kWaited, sizeof kWaited - 1);
    player::ExitProgram(0);
#endif
}
