// DOS services of the emulated PC (INT 21h) as a program started from the prompt uses them:
// character output, keyboard buffer flush, interrupt vectors, break checking, version, exit.
#include <memory>

#include "machine/core/firmware_bus.h"
#include "machine/firmware/firmware.h"
#include "machine/run/profile.h"
#include "pc/pc_layout.h"

namespace machine {

namespace {

constexpr uint16_t kDosSegment = 0x0070;

uint8_t High(uint16_t v) {
    return static_cast<uint8_t>(v >> 8);
}
uint8_t Low(uint16_t v) {
    return static_cast<uint8_t>(v);
}

// Serves DOS calls behind two interrupt vectors. Install registers the routines; from then on INT
// 21h enters Call, which picks the service by AH and returns results in the caller's register
// block. A program's end is a ProgramExit exception, so control leaves Call without returning to
// the program.
class Dos {
  public:
    explicit Dos(FirmwareBus& m) : m_(m) {}

    void Install() {
        const pc::FarAddress entry{kDosSegment, 0x0100};
        m_.SetRoutine(entry, [this](pc::RegisterBlock& r) { Call(r); });
        m_.SetVector(pc::kDosInterrupt, entry);
        const pc::FarAddress terminate{kDosSegment, 0x0110};
        m_.SetRoutine(terminate, [](pc::RegisterBlock&) { throw ProgramExit{0}; });
        m_.SetVector(0x20, terminate);
    }

  private:
    // A key from the BIOS buffer without waiting, through INT 16h.
    bool PollKey(uint16_t& key) {
        // Function 01h only peeks and sets the zero flag when the buffer is empty. Function 00h,
        // which would wait, runs only once a key is there. On false, key is left untouched.
        pc::RegisterBlock r{};
        r.ax = 0x0100;
        m_.CallInterrupt(pc::kKeyboardInterrupt, r);
        if (r.flags & pc::kZeroFlag) return false;
        r.ax = 0x0000;
        m_.CallInterrupt(pc::kKeyboardInterrupt, r);
        key = r.ax;
        return true;
    }

    void FlushKeyboardBuffer() {
        // The buffer is a ring that counts as empty when head equals tail, so moving the head
        // discards all waiting keys at once.
        m_.SetBiosDataWord(pc::bda::kKeyboardHead, m_.BiosDataWord(pc::bda::kKeyboardTail));
    }

    void Call(pc::RegisterBlock& r) {
        m_.Advance(m_.Profile().biosService);
        switch (High(r.ax)) {
            case 0x00:
                throw ProgramExit{0};
            case 0x02:
                m_.AppendDosOutput(Low(r.dx));
                break;
            case 0x06:
                if (Low(r.dx) != 0xFF) {
                    m_.AppendDosOutput(Low(r.dx));
                } else {
                    uint16_t key = 0;
                    if (PollKey(key)) {
                        r.ax = static_cast<uint16_t>((r.ax & 0xFF00) | (key & 0xFF));
                        r.flags &= static_cast<uint16_t>(~pc::kZeroFlag);
                    } else {
                        r.ax &= 0xFF00;
                        r.flags |= pc::kZeroFlag;
                    }
                }
                break;
            case 0x09: {
                // '$'-terminated text at DS:DX, at most one segment of it.
                for (uint32_t i = 0; i < 0x10000; ++i) {
                    // The 16-bit cast wraps the offset inside the segment: with DX = FFFFh, i = 1
                    // reads offset 0000h.
                    const uint8_t c =
                        m_.Peek(pc::FarAddress{r.ds, static_cast<uint16_t>(r.dx + i)});
                    if (c == '$') break;
                    m_.AppendDosOutput(c);
                }
                break;
            }
            case 0x0C: {
                // Flushing comes first, so the input function below sees only keys that arrive
                // after it.
                FlushKeyboardBuffer();
                const uint8_t function = Low(r.ax);
                if (function == 0x06) {
                    // Call dispatches on AH, so the request is rebuilt as function 06h with DL in
                    // AL: AX = 0C06h with DL = FFh becomes 06FFh, a poll of the emptied buffer.
                    r.ax = static_cast<uint16_t>(0x0600 | Low(r.dx));
                    Call(r);
                } else if (function == 0x01 || function == 0x07 || function == 0x08) {
                    // The zeroed block means AH = 00h, the INT 16h read that waits for a key. Only
                    // AL of the caller's AX changes.
                    pc::RegisterBlock key{};
                    m_.CallInterrupt(pc::kKeyboardInterrupt, key);
                    r.ax = static_cast<uint16_t>((r.ax & 0xFF00) | (key.ax & 0xFF));
                }
                break;
            }
            case 0x25:
                m_.SetVector(Low(r.ax), pc::FarAddress{r.ds, r.dx});
                break;
            case 0x30:
                // AL is the major number 6 and AH the minor number, 16h = 22.
                r.ax = 0x1606;  // version 6.22
                r.bx = 0;
                r.cx = 0;
                break;
            case 0x33:
                if (Low(r.ax) == 0x00) {
                    r.dx = static_cast<uint16_t>((r.dx & 0xFF00) | breakFlag_);
                } else if (Low(r.ax) == 0x01) {
                    breakFlag_ = Low(r.dx) & 1;
                } else if (Low(r.ax) == 0x05) {
                    r.dx = static_cast<uint16_t>((r.dx & 0xFF00) | 3);  // booted from C:
                }
                break;
            case 0x35: {
                const pc::FarAddress v = m_.Vector(Low(r.ax));
                r.es = v.segment;
                r.bx = v.offset;
                break;
            }
            case 0x4C:
                throw ProgramExit{Low(r.ax)};
            default:
                r.ax = 0x0001;  // invalid function
                r.flags |= pc::kCarryFlag;
                break;
        }
    }

    FirmwareBus& m_;
    uint8_t breakFlag_ = 1;  // Ctrl-Break checking (33h)
};

}  // namespace

void InstallDos(FirmwareBus& bus) {
    // The INT 21h routine holds a bare this pointer, so the bus must own the object for as long as
    // it can call it.
    auto dos = std::make_shared<Dos>(bus);
    dos->Install();
    bus.Own(std::move(dos));
}

}  // namespace machine
