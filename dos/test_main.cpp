// Test builds of the DOS program that drive the run-time support's own exits on real DOS.
//
// VGASHOW_TEST_FAULT: the console is started, then a division by zero faults (vector 00h):
//   the program must end with "Runtime error 200 at SSSS:OOOO." and exit code 200.
// VGASHOW_TEST_BREAK: the console is started and the keyboard line left open; INT 1Bh is then
//   raised the way the BIOS keyboard handler raises it on Ctrl-Break, once on the program's own
//   stack and once on a stack segment of another value (as when DOS or the BIOS is interrupted
//   on its own stack). Each time the hook must record the break and give back every register
//   and the direction flag as they were (else exit 3 to 6). The next line written then shows ^C
//   and ends the program with 255; ending with 0 means the break was not acted on.
//   The keyboard cannot be used here: the DOSBox used for tests never raises INT 1Bh itself.
// VGASHOW_TEST_FONT: the 256 characters of the display's built-in character set, 64 a row on
//   rows 1 to 4 in attribute 0Fh, cursor hidden; READY.TXT, then about 20 seconds of waiting
//   or until a key is pressed: a reference for reading characters off screenshots.
#include "display/console.h"
#include "display/registers.h"
#include "dos/dos_runtime.h"

#if defined(VGASHOW_TEST_BREAK)
// uint32_t RaiseBreakChecked(uint32_t stackShift)
//
// Raises INT 1Bh with known values in all registers, DF set and, when stackShift is not 0,
// SS moved up by stackShift paragraphs and ESP down by as many bytes times 16: the same stack
// memory under another segment value. Returns 0 when everything came back as it was, else 1.
asm(R"(
        .section .text.RaiseBreakChecked, "ax"
        .globl  RaiseBreakChecked
RaiseBreakChecked:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movzwl  8(%ebp), %eax
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        pushl   %ebp
        movw    %ss, break_saved_ss
        movl    %esp, break_saved_esp
        movw    %ss, %bx
        addw    %ax, %bx
        shll    $4, %eax
        cli
        subl    %eax, %esp
        movw    %bx, %ss
        sti
        movl    %esp, break_alias_esp
        movw    %ss, break_alias_ss
        movw    $0x0040, %ax
        movw    %ax, %ds
        movw    $0xA000, %ax
        movw    %ax, %es
        movw    $0x1357, %ax
        movw    %ax, %fs
        movw    $0x2468, %ax
        movw    %ax, %gs
        movl    $0x1B00A0A0, %eax
        movl    $0x1B00B1B1, %ebx
        movl    $0x1B00C2C2, %ecx
        movl    $0x1B00D3D3, %edx
        movl    $0x1B00E4E4, %esi
        movl    $0x1B00F5F5, %edi
        movl    $0x1B000606, %ebp
        std
        int     $0x1B
        cmpl    $0x1B00A0A0, %eax
        jne     1f
        cmpl    $0x1B00B1B1, %ebx
        jne     1f
        cmpl    $0x1B00C2C2, %ecx
        jne     1f
        cmpl    $0x1B00D3D3, %edx
        jne     1f
        cmpl    $0x1B00E4E4, %esi
        jne     1f
        cmpl    $0x1B00F5F5, %edi
        jne     1f
        cmpl    $0x1B000606, %ebp
        jne     1f
        pushfw
        popw    %ax
        testw   $0x0400, %ax
        jz      1f
        movw    %ds, %ax
        cmpw    $0x0040, %ax
        jne     1f
        movw    %es, %ax
        cmpw    $0xA000, %ax
        jne     1f
        movw    %fs, %ax
        cmpw    $0x1357, %ax
        jne     1f
        movw    %gs, %ax
        cmpw    $0x2468, %ax
        jne     1f
        movw    %ss, %ax
        cmpw    %cs:break_alias_ss, %ax
        jne     1f
        cmpl    %cs:break_alias_esp, %esp
        jne     1f
        xorl    %eax, %eax
        jmp     2f
1:      movl    $1, %eax
2:      cld
        cli
        movw    %cs:break_saved_ss, %ss
        movl    %cs:break_saved_esp, %esp
        sti
        popl    %ebp
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl

        .section .bss.RaiseBreakChecked, "aw", @nobits
        .balign 4
break_saved_esp:  .space 4
break_alias_esp:  .space 4
break_saved_ss:   .space 2
break_alias_ss:   .space 2
        .previous
)");
extern "C" uint32_t RaiseBreakChecked(uint32_t stackShift);
#endif

#if defined(VGASHOW_TEST_FONT)
namespace {

void CreateReadyFile() {
    static const char kName[] = "READY.TXT";
    pc::RegisterBlock r{};
    r.ax = 0x3C00;  // create a file, no attributes
    r.cx = 0;
    r.ds = pc::AddressOf(kName, sizeof kName).segment;
    r.dx = pc::AddressOf(kName, sizeof kName).offset;
    pc::CallInterrupt(pc::kDosInterrupt, r);
    if (r.flags & pc::kCarryFlag) return;
    r.bx = r.ax;
    r.ax = 0x3E00;  // close it
    pc::CallInterrupt(pc::kDosInterrupt, r);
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
        pc::CallInterrupt(pc::kKeyboardInterrupt, r);
        if (!(r.flags & pc::kZeroFlag)) break;  // a key is waiting
        player::PauseMs(10);
    }
    player::ExitProgram(0);
#else
    struct Raise {
        uint32_t stackShift;
        uint8_t registersLost;  // exit code when a register or DF came back changed
        uint8_t breakLost;      // exit code when the hook did not record the break
    };
    static const Raise kRaises[] = {{0, 3, 4}, {1, 5, 6}};
    for (const Raise& raise : kRaises) {
        player::breakPending = 0;
        if (RaiseBreakChecked(raise.stackShift) != 0) player::ExitProgram(raise.registersLost);
        if (!player::breakPending) player::ExitProgram(raise.breakLost);
    }
    static const uint8_t kRaised[] = "Ctrl-Break raised";
    player::WriteLine(kRaised, sizeof kRaised - 1);
    player::ExitProgram(0);
#endif
}
