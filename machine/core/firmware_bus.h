// What the machine's firmware (the BIOS, DOS, a resident driver) sees of the machine it serves:
// memory and the BIOS data area, the interrupt vectors and the native routines behind them,
// the primitives a routine issues as the program does, the clock and what things cost, and the
// devices it programs. Firmware holds this, not the machine, as devices hold their DeviceBus:
// the machine installs its firmware, and the firmware never reaches back into the machine's
// own files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "machine/core/timing.h"
#include "pc/pc.h"
#include "pc/pc_layout.h"

namespace machine {

class Speaker;
class Vga;
struct MachineProfile;

// Thrown through the program's frames when it ends (DOS 4Ch); RunStopped (host_link.h) when
// the host stops the run.
struct ProgramExit {
    uint8_t code;
};

using NativeRoutine = std::function<void(pc::RegisterBlock&)>;

class FirmwareBus {
  public:
    // --- Memory, without cost or trace. ---
    static uint32_t Linear(pc::FarAddress a) {
        return (static_cast<uint32_t>(a.segment) * 16 + a.offset) & (pc::kMemoryBytes - 1);
    }
    virtual uint8_t Peek(uint32_t linear) const = 0;
    virtual void Poke(uint32_t linear, uint8_t value) = 0;
    uint8_t Peek(pc::FarAddress a) const { return Peek(Linear(a)); }
    void Poke(pc::FarAddress a, uint8_t value) { Poke(Linear(a), value); }
    uint16_t PeekWord(uint32_t linear) const {
        return static_cast<uint16_t>(Peek(linear) | Peek(linear + 1) << 8);
    }
    void PokeWord(uint32_t linear, uint16_t value) {
        Poke(linear, static_cast<uint8_t>(value));
        Poke(linear + 1, static_cast<uint8_t>(value >> 8));
    }
    uint8_t BiosDataByte(uint16_t offset) const { return Peek(pc::kBiosDataLinear + offset); }
    void SetBiosDataByte(uint16_t offset, uint8_t value) {
        Poke(pc::kBiosDataLinear + offset, value);
    }
    uint16_t BiosDataWord(uint16_t offset) const { return PeekWord(pc::kBiosDataLinear + offset); }
    void SetBiosDataWord(uint16_t offset, uint16_t value) {
        PokeWord(pc::kBiosDataLinear + offset, value);
    }
    // All of memory, and text memory, writable. Text memory counts as changed when a span is
    // taken (the scan-out reads unchanged memory no more): take one anew for each change,
    // after BeforeDisplayChange.
    virtual std::span<uint8_t> Ram() = 0;
    virtual std::span<uint8_t> TextMemory() = 0;

    // --- Interrupts. ---
    virtual pc::FarAddress Vector(uint8_t number) const = 0;
    virtual void SetVector(uint8_t number, pc::FarAddress address) = 0;
    // A native routine at a far address; a vector pointing there runs it.
    virtual void SetRoutine(pc::FarAddress address, NativeRoutine routine) = 0;
    // A native routine at an address of the BIOS segment handed out for it.
    virtual pc::FarAddress AddBiosRoutine(NativeRoutine routine) = 0;
    // Runs the routine at `address` as a far call with the flags pushed would (a resident
    // program chaining to the handler it replaced); nothing when no routine is there.
    virtual void CallRoutine(pc::FarAddress address, pc::RegisterBlock& registers) = 0;

    // --- The primitives a routine issues, costed and traced as the program's are. ---
    virtual void CallInterrupt(uint8_t number, pc::RegisterBlock& registers) = 0;
    virtual uint8_t ReadPort(uint16_t port) = 0;
    virtual void WritePort(uint16_t port, uint8_t value) = 0;

    // --- Time. ---
    virtual Dots Now() const = 0;
    // Advances the clock by what a service costs, running the events that come due.
    virtual void Advance(Dots dots) = 0;
    // Idles until `until` (the BIOS's waiting loops), taking interrupts.
    virtual void IdleUntil(Dots until) = 0;
    // Called before a change of what the display shows, so the scan-out can catch up first.
    virtual void BeforeDisplayChange() = 0;
    virtual const MachineProfile& Profile() const = 0;

    // --- The devices it programs, and what it hands the host. ---
    virtual Vga& vga() = 0;
    virtual Speaker& speaker() = 0;
    // A character written through DOS character output.
    virtual void AppendDosOutput(uint8_t character) = 0;
    // Keeps a service object (BIOS, DOS, a resident driver) alive as long as the machine.
    virtual void Own(std::shared_ptr<void> service) = 0;

  protected:
    ~FirmwareBus() = default;
};

}  // namespace machine
