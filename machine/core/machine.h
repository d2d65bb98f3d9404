// The emulated PC on which the player runs natively: 1 MiB of real-mode memory, the interrupt
// vector table and BIOS data area, VGA text memory, the program's own storage mapped into the
// far address space, interrupt dispatch to native routines (BIOS, DOS, resident drivers, the
// program's own handlers), the devices behind the I/O ports, and one virtual clock that every
// primitive advances by its cost in the machine profile. Devices reach it only as their
// DeviceBus; the host reaches a running machine through its HostLink.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "machine/core/devices.h"
#include "machine/core/timing.h"
#include "machine/devices/opl2.h"
#include "machine/devices/speaker.h"
#include "machine/devices/vga.h"
#include "machine/run/host_link.h"
#include "machine/run/profile.h"
#include "machine/run/trace.h"
#include "pc/pc.h"

namespace machine {

class Pic;
class Pit;
class KeyboardController;
class ScanOut;
class Pacer;

// Thrown through the program's frames when it ends (DOS 4Ch); RunStopped (host_link.h) when
// the host stops the run.
struct ProgramExit {
    uint8_t code;
};

using NativeRoutine = std::function<void(pc::RegisterBlock&)>;

struct MachineOptions {
    const MachineProfile* profile = &kProfile486;
    bool trace = false;
    bool pacedToWallClock = false;  // interactive: virtual time follows the wall clock
    Dots timeLimit = 0;             // 0 = none; else the run stops at this virtual time
    bool startScreen = true;        // boot showing a DOS prompt
    // The busy waits and the delay (WaitPort, CountReadsWhile, ReadPortTimes) made read by read
    // instead of by working out where they end: the same run, slower; for checking that the
    // two agree.
    bool pollBusyWaits = false;
    // The card's character set, 256 glyphs of 16 lines; null: its own (kBuiltinFont8x16).
    const uint8_t* characterSet = nullptr;
};

class Machine final : public DeviceBus {
  public:
    // Linear memory map.
    static constexpr uint32_t kMemoryBytes = 1u << 20;
    static constexpr uint32_t kProgramAreaStart = 0x10000;  // where program storage is mapped
    static constexpr uint32_t kProgramAreaEnd = 0xA0000;
    static constexpr uint32_t kTextMemoryStart = 0xB8000;
    static constexpr uint32_t kTextMemoryBytes = 0x8000;
    static constexpr uint32_t kGraphicsMemoryStart = 0xA0000;
    static constexpr uint32_t kRomStart = 0xC0000;
    static constexpr uint16_t kBiosSegment = 0xF000;
    static constexpr uint16_t kBiosData = 0x0040;

    explicit Machine(MachineOptions options = {});
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Runs `program` as the machine's program until it ends; returns its exit code. The
    // program's storage is zeroed first, as a fresh load would leave it.
    int Run(const std::function<void()>& program);

    // --- The primitives of the program (pc.h), served for the machine that is running. ---
    void CallInterrupt(uint8_t number, pc::RegisterBlock& registers);
    uint8_t ReadPort(uint16_t port);
    void WritePort(uint16_t port, uint8_t value);
    uint8_t ReadByte(pc::FarAddress address);
    void WriteByte(pc::FarAddress address, uint8_t value);
    void ReadPortTimes(uint16_t port, uint16_t count);
    uint8_t WaitPort(uint16_t port, uint8_t mask, uint8_t expected);
    uint32_t CountReadsWhile(pc::FarAddress address, uint8_t mask, uint8_t expected,
                             uint32_t limit);
    pc::FarAddress AddressOf(const void* storage, uint16_t size);
    pc::FarAddress HandlerAddress(pc::InterruptHandler handler);

    // --- Memory, without cost or trace (for devices, BIOS routines, tests). ---
    static uint32_t Linear(pc::FarAddress a) {
        return (static_cast<uint32_t>(a.segment) * 16 + a.offset) & (kMemoryBytes - 1);
    }
    uint8_t Peek(uint32_t linear) const;
    void Poke(uint32_t linear, uint8_t value);
    uint8_t Peek(pc::FarAddress a) const { return Peek(Linear(a)); }
    void Poke(pc::FarAddress a, uint8_t value) { Poke(Linear(a), value); }
    uint16_t PeekWord(uint32_t linear) const {
        return static_cast<uint16_t>(Peek(linear) | Peek(linear + 1) << 8);
    }
    void PokeWord(uint32_t linear, uint16_t value) {
        Poke(linear, static_cast<uint8_t>(value));
        Poke(linear + 1, static_cast<uint8_t>(value >> 8));
    }
    uint8_t BiosDataByte(uint16_t offset) const { return Peek(kBiosData * 16u + offset); }
    void SetBiosDataByte(uint16_t offset, uint8_t value) { Poke(kBiosData * 16u + offset, value); }
    uint16_t BiosDataWord(uint16_t offset) const { return PeekWord(kBiosData * 16u + offset); }
    void SetBiosDataWord(uint16_t offset, uint16_t value) {
        PokeWord(kBiosData * 16u + offset, value);
    }
    // The writable spans count text memory as changed when they are taken (the scan-out reads
    // unchanged memory no more): take them anew for each change, after BeforeDisplayChange.
    std::span<uint8_t> TextMemory() {
        MarkTextMemoryChanged();
        return {&ram_[kTextMemoryStart], kTextMemoryBytes};
    }
    std::span<const uint8_t> TextMemory() const {
        return {&ram_[kTextMemoryStart], kTextMemoryBytes};
    }
    std::span<uint8_t> Ram() {
        MarkTextMemoryChanged();
        return {ram_.get(), kMemoryBytes};
    }
    std::span<const uint8_t> Ram() const { return {ram_.get(), kMemoryBytes}; }
    // Text memory's changes, counted: the count now, and the count at the last change of any
    // of its `bytes` bytes from `offset` (within the 32 KiB; 0 = never changed).
    static constexpr uint32_t kTextBlockBytes = 256;  // the unit whose changes are counted
    uint64_t TextChanges() const { return textChanges_; }
    uint64_t TextLastChange(uint32_t offset, uint32_t bytes) const {
        uint64_t last = textWholeChange_;
        if (bytes == 0) return last;
        for (uint32_t block = offset / kTextBlockBytes;
             block <= (offset + bytes - 1) / kTextBlockBytes; ++block) {
            last = std::max(last, textBlockChanges_[block]);
        }
        return last;
    }

    // A read-only block of host memory at a fixed far address (the show payload, driver images).
    pc::FarAddress MapReadOnly(const void* storage, uint32_t size);
    // The show block that the program carries; mapped read-only in a segment of its own.
    void SetShowPayload(std::span<const uint8_t> payload);
    pc::FarAddress ShowPayloadAddress() const { return payloadAddress_; }
    // The program as loaded carries `content` in place of its built-in constant `constant` (a
    // show's own closing line): the program's far address of the constant reaches `content`,
    // read-only. `content` is at least as large as the constant and outlives the runs.
    void LoadProgramConstant(const void* constant, std::span<const uint8_t> content);

    // --- Interrupts. ---
    pc::FarAddress Vector(uint8_t number) const;
    void SetVector(uint8_t number, pc::FarAddress address);
    // A native routine at a far address; a vector pointing there runs it.
    void SetRoutine(pc::FarAddress address, NativeRoutine routine);
    // Allocates an address in the BIOS segment for a native routine.
    pc::FarAddress AddBiosRoutine(NativeRoutine routine);
    // Runs the routine at `address` as a far call with the flags pushed would (a resident
    // program chaining to the handler it replaced); nothing when no routine is there.
    void CallRoutine(pc::FarAddress address, pc::RegisterBlock& registers);
    bool InInterrupt() const { return interruptDepth_ > 0; }

    // --- Devices and time. ---
    void MapPorts(uint16_t first, uint16_t last, IoDevice* device);
    void AddTimedDevice(TimedDevice* device);
    void RemoveTimedDevice(TimedDevice* device);
    // The bus that the devices see.
    Dots Now() const override { return now_; }
    void RescheduleEvents() override;
    void RequestInterrupt(uint8_t line) override;
    void WithdrawInterrupt(uint8_t line) override;
    // Lets the scan-out catch up before any change of what the display shows.
    void BeforeDisplayChange() override;
    uint64_t Frame() const { return now_ / kDotsPerFrame; }
    // Advances the clock, running every event that comes due (and interrupts when enabled).
    void Advance(Dots dots);
    // Idles until `until` (BIOS waiting loops), taking interrupts.
    void IdleUntil(Dots until);
    const MachineProfile& Profile() const { return *options_.profile; }
    const MachineOptions& Options() const { return options_; }

    Vga& vga() { return *vga_; }
    const Vga& vga() const { return *vga_; }
    Pic& pic() { return *pic_; }
    Pit& pit() { return *pit_; }
    KeyboardController& keyboard() { return *keyboard_; }
    Speaker& speaker() { return speaker_; }
    const Speaker& speaker() const { return speaker_; }
    // Puts an OPL2 at 388h/389h (replacing one put there before); the machine owns it.
    Opl2& InstallOpl2(OplCore core);
    // The chip, or null when none is installed.
    Opl2* opl2() { return opl2_.get(); }
    Trace& trace() { return trace_; }
    const Trace& trace() const { return trace_; }

    // The scan-out that draws frames, when a frontend wants pictures.
    void AttachScanOut(ScanOut* scanOut);
    ScanOut* scanOut() const { return scanOut_; }

    // --- Host side. ---
    // Scan codes to arrive at the keyboard controller at given virtual times.
    void ScheduleScanCode(Dots time, uint8_t code);
    // The inbox and callbacks of the program hosting the machine.
    HostLink& host() { return host_; }
    // Text written through DOS character output.
    const std::string& DosOutput() const { return dosOutput_; }
    void AppendDosOutput(uint8_t character) {
        dosOutput_ += static_cast<char>(character);
        if (host_.onDosOutput) host_.onDosOutput(character);
    }

    // Keeps a service object (BIOS, DOS, a resident driver) alive as long as the machine.
    void Own(std::shared_ptr<void> service) { services_.push_back(std::move(service)); }

    // BIOS and DOS state that the services share.
    uint8_t dosBreakFlag = 1;

    // The machine that the running program's primitives reach.
    static Machine* Current();

  private:
    struct Window {
        uint32_t linear;
        uint32_t size;
        const uint8_t* host;
        bool writable;
    };
    const Window* FindWindow(uint32_t linear) const;
    std::shared_ptr<NativeRoutine> FindRoutine(pc::FarAddress address) const;
    void RunDueEvents();
    uint64_t QuietSteps(Dots step) const;
    void TraceInputStatus1Reads(uint64_t count, Dots step);
    void DeliverInterrupts();
    void Dispatch(uint8_t number, pc::RegisterBlock& registers);
    void Boot();
    void ZeroProgramStorage();
    void MapProgramStorage();
    bool IsWritableHostRange(const void* storage, uint32_t size) const;
    uint64_t TraceFrame() const { return Frame(); }

    void MarkTextMemoryChanged() { textWholeChange_ = ++textChanges_; }

    MachineOptions options_;
    std::unique_ptr<uint8_t[]> ram_;
    uint64_t textChanges_ = 0;
    uint64_t textWholeChange_ = 0;  // the last change of all of it (a writable span taken)
    std::array<uint64_t, kTextMemoryBytes / kTextBlockBytes> textBlockChanges_{};
    std::vector<Window> windows_;
    mutable const Window* lastWindow_ = nullptr;
    uint32_t nextWindowLinear_ = kProgramAreaStart;
    std::vector<std::pair<const void*, std::span<const uint8_t>>> loadedConstants_;
    uint32_t nextReadOnlyLinear_ = 0xD0000;  // an upper memory block for read-only images
    pc::FarAddress payloadAddress_{0, 0};
    std::vector<std::pair<uint32_t, std::shared_ptr<NativeRoutine>>> routines_;
    uint16_t nextBiosRoutineOffset_ = 0x1000;
    std::vector<IoDevice*> ports_;
    std::vector<TimedDevice*> timedDevices_;
    Dots now_ = 0;
    Dots nextEvent_ = 0;
    int interruptDepth_ = 0;
    bool deliveringInterrupts_ = false;
    std::unique_ptr<Vga> vga_;
    std::unique_ptr<Pic> pic_;
    std::unique_ptr<Pit> pit_;
    std::unique_ptr<KeyboardController> keyboard_;
    std::unique_ptr<Pacer> pacer_;
    Speaker speaker_{Opl2::kSampleRate, Opl2::kChannels};
    std::unique_ptr<Opl2> opl2_;
    ScanOut* scanOut_ = nullptr;
    Trace trace_;
    std::string dosOutput_;
    HostLink host_;
    uint8_t programHandlers_ = 0;
    std::vector<std::pair<pc::InterruptHandler, pc::FarAddress>> handlerAddresses_;
    uintptr_t stackLow_ = 0, stackHigh_ = 0;
    std::vector<std::shared_ptr<void>> services_;
};

// Text output of the BIOS services, shared by INT 10h and the start screen.
void InstallBios(Machine& machine);
void InstallDos(Machine& machine);
void DrawStartScreen(Machine& machine);

}  // namespace machine
