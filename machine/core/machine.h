// The emulated PC on which the player runs natively: 1 MiB of real-mode memory, the interrupt
// vector table and BIOS data area, VGA text memory, the program's own storage mapped into the
// far address space, interrupt dispatch to native routines (BIOS, DOS, resident drivers, the
// program's own handlers), the devices behind the I/O ports, and one virtual clock that every
// primitive advances by its cost in the machine profile. Devices reach it only as their
// DeviceBus, firmware as its FirmwareBus; the host reaches a running machine through its
// HostLink.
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
#include "machine/core/firmware_bus.h"
#include "machine/core/timing.h"
#include "machine/devices/opl2.h"
#include "machine/devices/speaker.h"
#include "machine/devices/vga.h"
#include "machine/run/host_link.h"
#include "machine/run/profile.h"
#include "machine/run/trace.h"
#include "pc/pc.h"
#include "pc/pc_layout.h"

namespace machine {

class Pic;
class Pit;
class KeyboardController;
class ScanOut;
class FrameService;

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

class Machine final : public DeviceBus, public FirmwareBus {
  public:
    // Where program storage is mapped, in the memory map of pc_layout.h.
    static constexpr uint32_t kProgramAreaStart = 0x10000;
    static constexpr uint32_t kProgramAreaEnd = pc::kGraphicsMemoryStart;

    explicit Machine(MachineOptions options = {});
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Runs `program` as the machine's program until it ends; returns its exit code. The
    // program's storage is zeroed first, as a fresh load would leave it.
    int Run(const std::function<void()>& program);

    // --- The primitives of the program (pc.h), served for the machine that is running. ---
    void CallInterrupt(uint8_t number, pc::RegisterBlock& registers) override;
    uint8_t ReadPort(uint16_t port) override;
    void WritePort(uint16_t port, uint8_t value) override;
    uint8_t ReadByte(pc::FarAddress address);
    void WriteByte(pc::FarAddress address, uint8_t value);
    void ReadPortTimes(uint16_t port, uint16_t count);
    uint8_t WaitPort(uint16_t port, uint8_t mask, uint8_t expected);
    uint32_t CountReadsWhile(pc::FarAddress address, uint8_t mask, uint8_t expected,
                             uint32_t limit);
    pc::FarAddress AddressOf(const void* storage, uint16_t size);
    pc::FarAddress HandlerAddress(pc::InterruptHandler handler);

    // --- Memory, without cost or trace (for devices, firmware, tests); the words and the BIOS
    // data area are FirmwareBus's. ---
    uint8_t Peek(uint32_t linear) const override;
    void Poke(uint32_t linear, uint8_t value) override;
    using FirmwareBus::Peek;
    using FirmwareBus::Poke;
    // The writable spans count text memory as changed when they are taken (the scan-out reads
    // unchanged memory no more): take them anew for each change, after BeforeDisplayChange.
    std::span<uint8_t> TextMemory() override {
        MarkTextMemoryChanged();
        return {&ram_[pc::kTextMemoryStart], pc::kTextMemoryBytes};
    }
    std::span<const uint8_t> TextMemory() const {
        return {&ram_[pc::kTextMemoryStart], pc::kTextMemoryBytes};
    }
    std::span<uint8_t> Ram() override {
        MarkTextMemoryChanged();
        return {ram_.get(), pc::kMemoryBytes};
    }
    std::span<const uint8_t> Ram() const { return {ram_.get(), pc::kMemoryBytes}; }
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
    pc::FarAddress Vector(uint8_t number) const override;
    void SetVector(uint8_t number, pc::FarAddress address) override;
    void SetRoutine(pc::FarAddress address, NativeRoutine routine) override;
    pc::FarAddress AddBiosRoutine(NativeRoutine routine) override;
    void CallRoutine(pc::FarAddress address, pc::RegisterBlock& registers) override;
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
    void Advance(Dots dots) override;
    // Idles until `until` (BIOS waiting loops), taking interrupts.
    void IdleUntil(Dots until) override;
    const MachineProfile& Profile() const override { return *options_.profile; }
    const MachineOptions& Options() const { return options_; }

    Vga& vga() override { return *vga_; }
    const Vga& vga() const { return *vga_; }
    Pic& pic() { return *pic_; }
    Pit& pit() { return *pit_; }
    KeyboardController& keyboard() { return *keyboard_; }
    Speaker& speaker() override { return speaker_; }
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
    void AppendDosOutput(uint8_t character) override {
        dosOutput_ += static_cast<char>(character);
        if (host_.onDosOutput) host_.onDosOutput(character);
    }

    // Keeps a service object (BIOS, DOS, a resident driver) alive as long as the machine.
    void Own(std::shared_ptr<void> service) override { services_.push_back(std::move(service)); }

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
    std::array<uint64_t, pc::kTextMemoryBytes / kTextBlockBytes> textBlockChanges_{};
    std::vector<Window> windows_;
    mutable const Window* lastWindow_ = nullptr;
    uint32_t nextWindowLinear_ = kProgramAreaStart;
    std::vector<std::pair<const void*, std::span<const uint8_t>>> loadedConstants_;
    uint32_t nextReadOnlyLinear_ = pc::kUpperMemoryStart;  // read-only images go here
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
    std::unique_ptr<FrameService> frameService_;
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

}  // namespace machine
