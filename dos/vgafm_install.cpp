// VGAFM.COM's installer: loads the FM music driver resident behind a software interrupt of
// 80h-8Fh and hooks the system timer, or (/U) unloads a resident copy. This code runs once, at
// the DOS prompt, and is given back to DOS with the rest of the program's memory above the
// resident part.
//
//   VGAFM            resident on the first free vector of 80h-8Fh
//   VGAFM /I:n       resident on vector n (hexadecimal, 80-8F)
//   VGAFM /U         unloads the resident copy, when its vectors are still its own
//
// Exit codes: 0 done, 1 refused (already loaded, not loaded, no chip, no free vector, vectors
// taken over), 2 a mistake on the command line.
#include "dos/far_access.h"
#include "dos/vgafm.h"
#include "pc/pc_devices.h"
#include "pc/pc_layout.h"

namespace {

constexpr uint8_t kFirstVector = pc::kFirstFmDriverVector;
constexpr uint8_t kLastVector = pc::kLastFmDriverVector;
constexpr uint16_t kSignatureOffset = pc::kFmDriverSignatureOffset;
constexpr uint16_t kOtherSignatureOffset = pc::kFmDriverAlternateSignatureOffset;
constexpr uint16_t kOplStatusPort = pc::kOplAddressPort;  // read: the status
// 0000:046C, the BIOS tick count's low byte.
constexpr uint16_t kBiosTickOffset = pc::kBiosDataLinear + pc::bda::kTickCount;
constexpr uint16_t kPspEnvironment = 0x2C;
constexpr uint16_t kPspCommandLine = 0x80;

enum ExitCode : uint8_t { kDone = 0, kRefused = 1, kUsageError = 2 };

struct DosRegisters {
    uint16_t ax, bx, cx, dx, es;
    bool carry;
};

void Dos(DosRegisters& r) {
    uint16_t es = r.es;
    uint8_t carry;
    // ES goes in and out through a register and is kept in DI meanwhile: pushes here would
    // move the stack that the compiler may address memory operands by.
    asm volatile(
        "movw %%es, %%di\n\t"
        "movw %4, %%es\n\t"
        "int $0x21\n\t"
        "movw %%es, %4\n\t"
        "movw %%di, %%es\n\t"
        "setc %5"
        : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(es), "=m"(carry)
        :
        : "di", "memory", "cc");
    r.es = es;
    r.carry = carry != 0;
}

uint16_t ProgramSegment() {
    uint16_t segment;
    asm volatile("movw %%cs, %0" : "=r"(segment));
    return segment;
}

uint16_t Near(const void* p) {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

void Write(const char* text) {
    uint16_t length = 0;
    while (text[length] != 0) ++length;
    DosRegisters r{0x4000, 1, length, Near(text), 0, false};
    Dos(r);
}

// "INT 8Xh" for vector v.
void WriteVector(const char* before, uint8_t v, const char* after) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    char text[] = "INT 00h";
    text[4] = kHex[v >> 4];
    text[5] = kHex[v & 15];
    Write(before);
    Write(text);
    Write(after);
}

[[noreturn]] void Exit(ExitCode code) {
    DosRegisters r{static_cast<uint16_t>(0x4C00 | code), 0, 0, 0, 0, false};
    Dos(r);
    for (;;) {
    }
}

uint16_t ReadWord(pc::FarAddress at) {
    const pc::FarAddress high{at.segment, static_cast<uint16_t>(at.offset + 1)};
    return static_cast<uint16_t>(dos::FarRead(at) | dos::FarRead(high) << 8);
}

pc::FarAddress Vector(uint8_t v) {
    const uint16_t at = static_cast<uint16_t>(v * 4);
    return pc::FarAddress{ReadWord({0, static_cast<uint16_t>(at + 2)}), ReadWord({0, at})};
}

// Both halves of a vector at once, with no interrupt between.
void SetVector(uint8_t v, pc::FarAddress target) {
    const uint16_t at = static_cast<uint16_t>(v * 4);
    uint16_t flags;
    asm volatile("pushfw\n\tpopw %0\n\tcli" : "=r"(flags) : : "memory");
    dos::FarWrite({0, at}, static_cast<uint8_t>(target.offset));
    dos::FarWrite({0, static_cast<uint16_t>(at + 1)}, static_cast<uint8_t>(target.offset >> 8));
    dos::FarWrite({0, static_cast<uint16_t>(at + 2)}, static_cast<uint8_t>(target.segment));
    dos::FarWrite({0, static_cast<uint16_t>(at + 3)}, static_cast<uint8_t>(target.segment >> 8));
    asm volatile("pushw %0\n\tpopfw" : : "r"(flags) : "memory", "cc");
}

bool SameAddress(pc::FarAddress a, pc::FarAddress b) {
    return a.segment == b.segment && a.offset == b.offset;
}

bool BytesAt(pc::FarAddress at, const uint8_t* bytes, uint8_t count) {
    for (uint8_t i = 0; i < count; ++i) {
        if (dos::FarRead({at.segment, static_cast<uint16_t>(at.offset + i)}) != bytes[i]) {
            return false;
        }
    }
    return true;
}

pc::FarAddress Plus(pc::FarAddress a, uint16_t n) {
    return {a.segment, static_cast<uint16_t>(a.offset + n)};
}

// What stands behind a vector of 80h-8Fh.
enum class Holder { kFree, kThisDriver, kOtherDriver, kOther };

Holder HolderOf(uint8_t v) {
    const pc::FarAddress target = Vector(v);
    if (target.segment == 0 && target.offset == 0) return Holder::kFree;
    if (BytesAt(Plus(target, kSignatureOffset), pc::kFmDriverSignature, 5)) {
        return BytesAt(Plus(target, kSignatureOffset + 5), vgafm_mark, kVgafmMarkBytes)
                   ? Holder::kThisDriver
                   : Holder::kOtherDriver;
    }
    if (BytesAt(Plus(target, kOtherSignatureOffset), pc::kFmDriverSignature, 5)) {
        return Holder::kOtherDriver;
    }
    return dos::FarRead(target) == pc::kInterruptReturn ? Holder::kFree : Holder::kOther;
}

// Waits for the BIOS tick count to move twice: at least one whole tick of 55 ms.
void WaitBiosTick() {
    for (int i = 0; i < 2; ++i) {
        const uint8_t start = dos::FarRead({0, kBiosTickOffset});
        while (dos::FarRead({0, kBiosTickOffset}) == start) {
        }
    }
}

// The chip's timer 1 started: its flags go from clear to overflowed (the usual test for an
// OPL2 at 388h).
bool ChipAnswers() {
    fmdriver::WriteOplRegister(0x04, 0x60);  // both timers masked and stopped
    fmdriver::WriteOplRegister(0x04, 0x80);  // flags cleared
    const uint8_t before = dos::PortIn(kOplStatusPort);
    fmdriver::WriteOplRegister(0x02, 0xFF);  // timer 1 one count from overflow
    fmdriver::WriteOplRegister(0x04, 0x21);  // timer 1 started
    WaitBiosTick();
    const uint8_t after = dos::PortIn(kOplStatusPort);
    fmdriver::WriteOplRegister(0x04, 0x60);
    fmdriver::WriteOplRegister(0x04, 0x80);
    return (before & 0xE0) == 0 && (after & 0xE0) == 0xC0;
}

// A driver function through the resident copy's entry, as a software interrupt would.
void CallDriver(pc::FarAddress entry, uint16_t function) {
    const uint16_t target[2] = {entry.offset, entry.segment};
    uint16_t ax = 0;
    // The target is reached through a register: the pushes move the stack that the compiler
    // may address operands by.
    asm volatile(
        "pushw %%bp\n\t"
        "pushfw\n\t"
        "cli\n\t"
        "lcallw *(%%esi)\n\t"
        "popw %%bp"
        : "+a"(ax)
        : "S"(target), "b"(function)
        : "cx", "dx", "di", "memory", "cc");
}

struct Options {
    bool unload = false;
    bool help = false;
    int vector = -1;
    bool bad = false;
};

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

int HexDigit(char c) {
    c = Upper(c);
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Options ParseCommandLine() {
    Options o;
    const uint16_t psp = ProgramSegment();
    const uint8_t length = dos::FarRead({psp, kPspCommandLine});
    char text[128];
    for (uint8_t i = 0; i < length && i < 127; ++i) {
        text[i] =
            static_cast<char>(dos::FarRead({psp, static_cast<uint16_t>(kPspCommandLine + 1 + i)}));
    }
    text[length < 127 ? length : 127] = 0;
    for (const char* p = text; *p != 0;) {
        if (*p == ' ' || *p == '\t' || *p == '\r') {
            ++p;
            continue;
        }
        if (*p != '/' && *p != '-') {
            o.bad = true;
            break;
        }
        const char option = Upper(p[1]);
        p += 2;
        if (option == 'U') {
            o.unload = true;
        } else if (option == '?' || option == 'H') {
            o.help = true;
        } else if (option == 'I' && (*p == ':' || *p == '=')) {
            ++p;
            int value = 0, digits = 0;
            for (int d; (d = HexDigit(*p)) >= 0 && digits < 3; ++p, ++digits)
                value = value * 16 + d;
            if (Upper(*p) == 'H') ++p;
            if (digits == 0 || value < kFirstVector || value > kLastVector) o.bad = true;
            o.vector = value;
        } else {
            o.bad = true;
        }
        if (o.bad) break;
        if (*p != 0 && *p != ' ' && *p != '\t' && *p != '\r' && *p != '/' && *p != '-') {
            o.bad = true;
            break;
        }
    }
    return o;
}

constexpr char kUsageText[] =
    "VGAFM: the FM music driver for VGASHOW, resident.\r\n"
    "  VGAFM          load it on the first free interrupt of 80h-8Fh\r\n"
    "  VGAFM /I:n     load it on interrupt n (80 to 8F, hexadecimal)\r\n"
    "  VGAFM /U       unload it\r\n";

// The vector of the resident copy of this driver, or 0.
uint8_t FindResident() {
    for (uint8_t v = kFirstVector; v <= kLastVector; ++v) {
        if (HolderOf(v) == Holder::kThisDriver) return v;
    }
    return 0;
}

[[noreturn]] void Unload() {
    const uint8_t v = FindResident();
    if (v == 0) {
        Write("VGAFM is not loaded.\r\n");
        Exit(kRefused);
    }
    const pc::FarAddress entry = Vector(v);
    const uint16_t resident = entry.segment;
    const pc::FarAddress ownTimer{resident, Near(vgafm_timer_entry)};
    if (entry.offset != Near(vgafm_driver_entry)) {
        WriteVector("Another version of VGAFM is resident at ", v,
                    ": unload it with its own /U.\r\n");
        Exit(kRefused);
    }
    if (!SameAddress(Vector(pc::kTimerVector), ownTimer)) {
        WriteVector("VGAFM cannot unload: ", pc::kTimerVector,
                    " has been taken over since it was loaded. VGAFM stays resident.\r\n");
        Exit(kRefused);
    }
    // Silence the chip and give the timer its own rate back, then the vectors.
    CallDriver(entry, fmdriver::kResetDriver);
    const pc::FarAddress oldTimer{ReadWord({resident, Near(&vgafm_old_timer[1])}),
                                  ReadWord({resident, Near(&vgafm_old_timer[0])})};
    const pc::FarAddress oldVector{ReadWord({resident, Near(&vgafm_old_vector[1])}),
                                   ReadWord({resident, Near(&vgafm_old_vector[0])})};
    SetVector(pc::kTimerVector, oldTimer);
    SetVector(v, oldVector);
    DosRegisters r{0x4900, 0, 0, 0, resident, false};
    Dos(r);
    WriteVector("VGAFM unloaded from ", v, ".\r\n");
    if (r.carry) Write("DOS did not take its memory back.\r\n");
    Exit(kDone);
}

[[noreturn]] void Install(int wanted) {
    for (uint8_t v = kFirstVector; v <= kLastVector; ++v) {
        const Holder holder = HolderOf(v);
        if (holder == Holder::kThisDriver) {
            WriteVector("VGAFM is already loaded, at ", v, ".\r\n");
            Exit(kRefused);
        }
        if (holder == Holder::kOtherDriver) {
            WriteVector("Another FM music driver is resident at ", v, ": VGAFM not loaded.\r\n");
            Exit(kRefused);
        }
    }
    uint8_t v = 0;
    if (wanted >= 0) {
        v = static_cast<uint8_t>(wanted);
        if (HolderOf(v) != Holder::kFree) {
            WriteVector("", v, " is in use: VGAFM not loaded.\r\n");
            Exit(kRefused);
        }
    } else {
        for (uint8_t i = kFirstVector; i <= kLastVector && v == 0; ++i) {
            if (HolderOf(i) == Holder::kFree) v = i;
        }
        if (v == 0) {
            Write("No interrupt of 80h-8Fh is free: VGAFM not loaded.\r\n");
            Exit(kRefused);
        }
    }
    if (!ChipAnswers()) {
        Write("No FM chip answers at port 388h: VGAFM not loaded.\r\n");
        Exit(kRefused);
    }

    fmdriver::InitFmDriver(vgafm_driver);
    const uint16_t self = ProgramSegment();
    const pc::FarAddress oldTimer = Vector(pc::kTimerVector);
    const pc::FarAddress oldVector = Vector(v);
    vgafm_old_timer[0] = oldTimer.offset;
    vgafm_old_timer[1] = oldTimer.segment;
    vgafm_old_vector[0] = oldVector.offset;
    vgafm_old_vector[1] = oldVector.segment;
    vgafm_vector = v;
    SetVector(v, {self, Near(vgafm_driver_entry)});
    SetVector(pc::kTimerVector, {self, Near(vgafm_timer_entry)});

    // The environment is not needed while resident.
    const uint16_t environment = ReadWord({self, kPspEnvironment});
    if (environment != 0) {
        DosRegisters r{0x4900, 0, 0, 0, environment, false};
        Dos(r);
        dos::FarWrite({self, kPspEnvironment}, 0);
        dos::FarWrite({self, kPspEnvironment + 1}, 0);
    }
    WriteVector("VGAFM: FM music driver resident at ", v, ".\r\n");
    const uint16_t paragraphs = static_cast<uint16_t>((Near(vgafm_resident_end) + 15) / 16);
    DosRegisters r{0x3100, 0, 0, paragraphs, 0, false};
    Dos(r);
    Exit(kRefused);  // DOS refused to keep it: never expected
}

}  // namespace

extern "C" void VgafmMain() {
    const Options o = ParseCommandLine();
    if (o.bad) {
        Write("VGAFM: unknown option.\r\n");
        Write(kUsageText);
        Exit(kUsageError);
    }
    if (o.help) {
        Write(kUsageText);
        Exit(kDone);
    }
    if (o.unload) Unload();
    Install(o.vector);
}
