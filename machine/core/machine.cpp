#include "machine/core/machine.h"

#if defined(__EMSCRIPTEN__)
#include <emscripten/stack.h>
#else
#include <pthread.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

#include "machine/core/scanout.h"
#include "machine/devices/keyboard_controller.h"
#include "machine/devices/pic.h"
#include "machine/devices/pit.h"
#include "machine/firmware/firmware.h"
#include "pc/pc_devices.h"
#include "pc/pc_layout.h"

// The player's working storage, gathered by the linker into one section.
extern "C" char __start_player_storage[] __attribute__((weak));
extern "C" char __stop_player_storage[] __attribute__((weak));

namespace machine {

namespace {

thread_local Machine* gCurrent = nullptr;

constexpr uint16_t kHandlerSegment = 0x0FF0;  // program interrupt entry points
}  // namespace

// The start of every frame, served as a timed event: the host's input and stop requests, the
// frontends' frame callback, the time limit, and pacing against the wall clock when the run is
// interactive.
class FrameService final : public TimedDevice {
  public:
    explicit FrameService(Machine& machine) : machine_(machine) {}
    Dots NextEventTime() const override { return nextFrame_ * kDotsPerFrame; }
    void RunUntil(Dots now) override {
        while (nextFrame_ * kDotsPerFrame <= now) {
            const uint64_t frame = nextFrame_++;
            // The frame callback first: what a frontend posts from it on the machine's own
            // thread (a window or page playing the machine itself) is taken in this frame.
            if (machine_.host().onFrame) machine_.host().onFrame(frame);
            KeyboardController& keyboard = machine_.keyboard();
            machine_.host().Service([&keyboard](uint8_t code) { keyboard.Receive(code); });
            const Dots limit = machine_.Options().timeLimit;
            if (limit != 0 && now >= limit) {
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%g", DotsToSeconds(limit));
                throw RunStopped{
                    std::string("the run reached its time limit of ") + seconds +
                    (std::string_view(seconds) == "1" ? " virtual second" : " virtual seconds")};
            }
            if (machine_.Options().pacedToWallClock) Pace(frame, now);
        }
    }

  private:
    void Pace(uint64_t frame, Dots now) {
        using Clock = std::chrono::steady_clock;
        const auto wallNow = Clock::now();
        if (!started_) {
            // The wall clock is followed from the first frame that begins at or after the
            // run's start (the boot passed into a frame): the frames before it are played at
            // once, so that its picture, complete by the start of the next, is there to be
            // shown the moment the run starts rather than a frame's time later.
            if (firstPacedFrame_ == 0)
                firstPacedFrame_ = (machine_.Now() + kDotsPerFrame - 1) / kDotsPerFrame;
            if (frame < firstPacedFrame_) return;
            started_ = true;
            wallStart_ = wallNow;
            virtualStart_ = now;
            return;
        }
        const auto target = wallStart_ + std::chrono::nanoseconds(static_cast<int64_t>(
                                             DotsToSeconds(now - virtualStart_) * 1e9));
        if (target > wallNow) {
            const auto& wakeFor = machine_.host().wakeFor;
            std::this_thread::sleep_until(wakeFor ? std::max(target, wakeFor(target)) : target);
        } else if (wallNow - target > std::chrono::milliseconds(250)) {
            // The host fell behind (a stall or a slow frame): carry on from here.
            wallStart_ = wallNow;
            virtualStart_ = now;
        }
    }

    Machine& machine_;
    uint64_t nextFrame_ = 0;
    bool started_ = false;
    uint64_t firstPacedFrame_ = 0;
    std::chrono::steady_clock::time_point wallStart_;
    Dots virtualStart_ = 0;
};

Machine* Machine::Current() {
    return gCurrent;
}

Machine::Machine(MachineOptions options)
    : options_(options),
      ram_(new uint8_t[pc::kMemoryBytes]()),
      ports_(65536, nullptr),
      vga_(std::make_unique<Vga>(*this)),
      pic_(std::make_unique<Pic>()),
      pit_(std::make_unique<Pit>(*this)),
      keyboard_(std::make_unique<KeyboardController>(*this)),
      frameService_(std::make_unique<FrameService>(*this)) {
    if (options_.characterSet != nullptr) {
        vga_->SetBuiltinFont(options_.characterSet);
        vga_->LoadBuiltinFont();
    }
    MapPorts(pc::kPicCommandPort, pc::kPicMaskPort, pic_.get());
    MapPorts(pc::kPitChannel0Port, pc::kPitCommandPort, pit_.get());
    MapPorts(pc::kKeyboardDataPort, pc::kKeyboardDataPort, keyboard_.get());
    MapPorts(pc::kSystemControlPort, pc::kSystemControlPort, keyboard_.get());
    MapPorts(pc::kKeyboardStatusPort, pc::kKeyboardStatusPort, keyboard_.get());
    MapPorts(vga::kAttributePort, vga::kAttributePort + 0x0F, vga_.get());  // 3C0h-3CFh
    MapPorts(vga::kCrtcIndexPort, vga::kCrtcDataPort, vga_.get());
    MapPorts(vga::kInputStatus1Port, vga::kInputStatus1Port, vga_.get());
    AddTimedDevice(pit_.get());
    AddTimedDevice(keyboard_.get());
    AddTimedDevice(frameService_.get());
    Boot();
}

Machine::~Machine() {
    if (gCurrent == this) gCurrent = nullptr;
}

void Machine::Boot() {
    // Every vector starts at 0000:0000, like the unused vectors of a DOS machine, until the
    // BIOS and DOS claim theirs.
    InstallBios(*this);
    InstallDos(*this);
    if (options_.startScreen) DrawStartScreen(*this);
}

int Machine::Run(const std::function<void()>& program) {
    Machine* previous = gCurrent;
    gCurrent = this;
    struct Restore {
        Machine* previous;
        ~Restore() { gCurrent = previous; }
    } restore{previous};

#if defined(__EMSCRIPTEN__)
    // WebAssembly's stack lies in linear memory and grows down from its base.
    stackLow_ = emscripten_stack_get_end();
    stackHigh_ = emscripten_stack_get_base();
#else
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        void* low = nullptr;
        size_t size = 0;
        pthread_attr_getstack(&attributes, &low, &size);
        stackLow_ = reinterpret_cast<uintptr_t>(low);
        stackHigh_ = stackLow_ + size;
        pthread_attr_destroy(&attributes);
    }
#endif
    ZeroProgramStorage();
    MapProgramStorage();
    try {
        program();
    } catch (const ProgramExit& exit) {
        return exit.code;
    }
    return 0;
}

void Machine::ZeroProgramStorage() {
    if (__start_player_storage != nullptr && __stop_player_storage != nullptr) {
        std::memset(__start_player_storage, 0,
                    static_cast<size_t>(__stop_player_storage - __start_player_storage));
    }
}

void Machine::MapProgramStorage() {
    // The program's own storage is mapped afresh for each run; the read-only images mapped
    // before it (the show payload, driver images) stay where the machine put them.
    std::erase_if(windows_, [](const Window& w) { return w.linear < kProgramAreaEnd; });
    lastWindow_ = nullptr;
    nextWindowLinear_ = kProgramAreaStart;
    if (__start_player_storage != nullptr && __stop_player_storage != nullptr) {
        const uint32_t size = static_cast<uint32_t>(__stop_player_storage - __start_player_storage);
        if (size > 0)
            AddressOf(__start_player_storage,
                      static_cast<uint16_t>(std::min<uint32_t>(size, 0xFFFF)));
    }
}

bool Machine::IsWritableHostRange(const void* storage, uint32_t size) const {
    const auto begin = reinterpret_cast<uintptr_t>(storage);
    const uintptr_t end = begin + size;
    const auto storageBegin = reinterpret_cast<uintptr_t>(__start_player_storage);
    const auto storageEnd = reinterpret_cast<uintptr_t>(__stop_player_storage);
    if (storageBegin != 0 && begin >= storageBegin && end <= storageEnd) return true;
    return stackLow_ != 0 && begin >= stackLow_ && end <= stackHigh_;
}

// --- Memory. ---

const Machine::Window* Machine::FindWindow(uint32_t linear) const {
    if (lastWindow_ != nullptr && linear - lastWindow_->linear < lastWindow_->size)
        return lastWindow_;
    for (const Window& w : windows_) {
        if (linear - w.linear < w.size) {
            lastWindow_ = &w;
            return &w;
        }
    }
    return nullptr;
}

uint8_t Machine::Peek(uint32_t linear) const {
    linear &= pc::kMemoryBytes - 1;
    if ((linear >= kProgramAreaStart && linear < kProgramAreaEnd) ||
        (linear >= pc::kUpperMemoryStart && linear < pc::kBiosStart)) {
        const Window* w = FindWindow(linear);
        return w != nullptr ? w->host[linear - w->linear] : 0xFF;
    }
    return ram_[linear];
}

void Machine::Poke(uint32_t linear, uint8_t value) {
    linear &= pc::kMemoryBytes - 1;
    if (linear >= kProgramAreaStart && linear < kProgramAreaEnd) {
        const Window* w = FindWindow(linear);
        if (w != nullptr && w->writable) const_cast<uint8_t*>(w->host)[linear - w->linear] = value;
        return;
    }
    if (linear >= pc::kRomStart) return;  // read-only images and the BIOS ROM
    if (linear >= pc::kGraphicsMemoryStart) {
        if (ram_[linear] == value) return;
        BeforeDisplayChange();
        if (linear >= pc::kTextMemoryStart)
            textBlockChanges_[(linear - pc::kTextMemoryStart) / kTextBlockBytes] = ++textChanges_;
    }
    ram_[linear] = value;
}

pc::FarAddress Machine::AddressOf(const void* storage, uint16_t size) {
    const uint32_t length = size == 0 ? 1 : size;
    for (const auto& [constant, content] : loadedConstants_) {
        if (storage == constant && length <= content.size()) storage = content.data();
    }
    const auto* host = static_cast<const uint8_t*>(storage);
    for (const Window& w : windows_) {
        if (w.linear >= kProgramAreaEnd) continue;
        if (host >= w.host && host + length <= w.host + w.size && (w.linear & 15) == 0 &&
            host - w.host + length <= 0x10000) {
            return pc::FarAddress{static_cast<uint16_t>(w.linear >> 4),
                                  static_cast<uint16_t>(host - w.host)};
        }
    }
    // A block that overlaps an older one (a stack frame reused) replaces it.
    std::erase_if(windows_, [&](const Window& w) {
        return w.linear < kProgramAreaEnd && host < w.host + w.size && w.host < host + length;
    });
    if (nextWindowLinear_ + length > kProgramAreaEnd) {
        // The area is used up by short-lived blocks: start over behind the program's storage.
        // The read-only images above the area (the payload, driver images) stay mapped.
        std::erase_if(windows_, [](const Window& w) {
            return w.linear != kProgramAreaStart && w.linear < kProgramAreaEnd;
        });
        nextWindowLinear_ = kProgramAreaStart;
        for (const Window& w : windows_) {
            if (w.linear == kProgramAreaStart) nextWindowLinear_ += (w.size + 15) & ~15u;
        }
    }
    const Window window{nextWindowLinear_, length, host, IsWritableHostRange(host, length)};
    nextWindowLinear_ += (length + 15) & ~15u;
    windows_.push_back(window);
    lastWindow_ = nullptr;
    return pc::FarAddress{static_cast<uint16_t>(window.linear >> 4), 0};
}

pc::FarAddress Machine::MapReadOnly(const void* storage, uint32_t size) {
    const uint32_t length = std::min<uint32_t>(size == 0 ? 1 : size, 0x10000);
    if (nextReadOnlyLinear_ + length > pc::kBiosStart) return pc::FarAddress{0xFFFF, 0};
    const Window window{nextReadOnlyLinear_, length, static_cast<const uint8_t*>(storage), false};
    nextReadOnlyLinear_ += (length + 15) & ~15u;
    windows_.push_back(window);
    lastWindow_ = nullptr;
    return pc::FarAddress{static_cast<uint16_t>(window.linear >> 4), 0};
}

void Machine::LoadProgramConstant(const void* constant, std::span<const uint8_t> content) {
    loadedConstants_.emplace_back(constant, content);
}

void Machine::SetShowPayload(std::span<const uint8_t> payload) {
    payloadAddress_ = MapReadOnly(payload.data(), static_cast<uint32_t>(payload.size()));
}

// --- Primitives. ---

uint8_t Machine::ReadByte(pc::FarAddress address) {
    const uint32_t linear = Linear(address);
    const bool video = linear >= pc::kGraphicsMemoryStart && linear < pc::kRomStart;
    Advance(video ? options_.profile->videoMemoryAccess : options_.profile->memoryAccess);
    return Peek(linear);
}

void Machine::WriteByte(pc::FarAddress address, uint8_t value) {
    const uint32_t linear = Linear(address);
    const bool video = linear >= pc::kGraphicsMemoryStart && linear < pc::kRomStart;
    Advance(video ? options_.profile->videoMemoryAccess : options_.profile->memoryAccess);
    if (options_.trace && !(linear >= kProgramAreaStart && linear < kProgramAreaEnd)) {
        trace_.MemoryWrite(now_, TraceFrame(), InInterrupt(), address.segment, address.offset,
                           value);
    }
    Poke(linear, value);
}

uint8_t Machine::ReadPort(uint16_t port) {
    Advance(options_.profile->portAccess);
    IoDevice* device = ports_[port];
    const uint8_t value = device != nullptr ? device->In(port) : 0xFF;
    if (options_.trace) trace_.PortIn(now_, TraceFrame(), InInterrupt(), port, value);
    if (host_.onProgramPortRead && !InInterrupt()) host_.onProgramPortRead(port, value);
    return value;
}

void Machine::WritePort(uint16_t port, uint8_t value) {
    Advance(options_.profile->portAccess);
    if (options_.trace) trace_.PortOut(now_, TraceFrame(), InInterrupt(), port, value);
    if (IoDevice* device = ports_[port]) device->Out(port, value);
    if (port == pc::kPicMaskPort || port == pc::kPicCommandPort) DeliverInterrupts();
}

// The busy waits. Between two events of the timed devices nothing changes but the clock: no
// device runs, no interrupt comes, and a read changes nothing. So the reads of a wait up to the
// next event are made at once, each at the moment the loop would make it; the read that
// reaches an event is made as ReadPort or ReadByte makes it, with the event and its interrupts.

uint64_t Machine::QuietSteps(Dots step) const {
    // How many steps of `step` dots from now end before the next event, while no interrupt is
    // waiting to be taken.
    if (pic_->AnyReady() && !InInterrupt()) return 0;
    if (nextEvent_ <= now_) return 0;
    return step == 0 ? ~uint64_t{0} : (nextEvent_ - now_ - 1) / step;
}

void Machine::ReadPortTimes(uint16_t port, uint16_t count) {
    // Reads of a device they leave as it was (the OPL2's status), or of a port with no device
    // behind it, up to the next event need no more than the clock moved on, or each its trace
    // row.
    const Dots step = options_.profile->portAccess;
    IoDevice* const device = ports_[port];
    const bool followsClock = device == nullptr || device->ReadsChangeNothing();
    // The host follows the program's own reads one by one, and may schedule events as it does.
    const bool hostFollows = host_.onProgramPortRead && !InInterrupt();
    if (options_.pollBusyWaits || !followsClock || hostFollows || step == 0) {
        for (; count > 0; --count) (void)ReadPort(port);
        return;
    }
    while (count > 0) {
        const auto quiet = static_cast<uint16_t>(std::min<uint64_t>(QuietSteps(step), count));
        if (quiet == 0) {
            (void)ReadPort(port);
            --count;
            continue;
        }
        if (options_.trace) {
            const bool interrupt = InInterrupt();
            for (uint16_t read = 0; read < quiet; ++read) {
                now_ += step;
                const uint8_t value = device != nullptr ? device->In(port) : 0xFF;
                trace_.PortIn(now_, TraceFrame(), interrupt, port, value);
            }
        } else {
            now_ += quiet * step;
        }
        count = static_cast<uint16_t>(count - quiet);
    }
}

uint8_t Machine::WaitPort(uint16_t port, uint8_t mask, uint8_t expected) {
    const Dots step = options_.profile->portAccess;
    const bool inputStatus1 = port == Vga::kInputStatus1Port && ports_[port] == vga_.get();
    if (options_.pollBusyWaits || !inputStatus1 || step == 0) {
        uint8_t value;
        do {
            value = ReadPort(port);
        } while ((value & mask) != expected);
        return value;
    }
    // Input Status 1 follows the clock alone, so the first read that sees the awaited state is
    // found from the moments its bits change.
    for (;;) {
        const uint64_t quiet = QuietSteps(step);
        uint64_t missed = quiet;  // reads before the one that matches or reaches an event
        for (uint64_t read = 1; read <= quiet;) {
            const Dots at = now_ + read * step;
            if ((vga_->InputStatus1(at) & mask) == expected) {
                missed = read - 1;
                break;
            }
            read = (vga_->NextInputStatusChange(at, mask) - now_ + step - 1) / step;
        }
        if (missed > 0) {
            if (options_.trace) TraceInputStatus1Reads(missed, step);
            now_ += missed * step;
            (void)vga_->In(port);  // what the last of them left behind (the attribute flip-flop)
        }
        const uint8_t value = ReadPort(port);
        if ((value & mask) == expected) return value;
    }
}

void Machine::TraceInputStatus1Reads(uint64_t count, Dots step) {
    // The reads at now + i * step for i = 1..count, traced as ReadPort traces each: run by run
    // of reads between two changes of the register, which all read the same.
    const bool interrupt = InInterrupt();
    for (uint64_t read = 1; read <= count;) {
        const Dots at = now_ + read * step;
        const uint8_t value = vga_->InputStatus1(at);
        const Dots change = vga_->NextInputStatusChange(at, 0xFF);
        const uint64_t last = std::min(count, (change - now_ - 1) / step);
        trace_.PortIn(at, at / kDotsPerFrame, interrupt, Vga::kInputStatus1Port, value);
        trace_.RepeatPortIn(Vga::kInputStatus1Port, value, static_cast<uint32_t>(last - read));
        read = last + 1;
    }
}

uint32_t Machine::CountReadsWhile(pc::FarAddress address, uint8_t mask, uint8_t expected,
                                  uint32_t limit) {
    const uint32_t linear = Linear(address);
    const bool video = linear >= pc::kGraphicsMemoryStart && linear < pc::kRomStart;
    const Dots step = video ? options_.profile->videoMemoryAccess : options_.profile->memoryAccess;
    uint32_t reads = 0;
    while (reads < limit) {
        const uint64_t quiet =
            options_.pollBusyWaits ? 0 : std::min<uint64_t>(QuietSteps(step), limit - reads);
        if (quiet > 0) {
            // Memory changes only at events: the quiet reads all read what it holds now.
            if ((Peek(linear) & mask) != expected) {
                now_ += step;
                return reads;
            }
            now_ += quiet * step;
            reads += static_cast<uint32_t>(quiet);
            continue;
        }
        if ((ReadByte(address) & mask) != expected) return reads;
        ++reads;
    }
    return reads;
}

void Machine::CallInterrupt(uint8_t number, pc::RegisterBlock& registers) {
    Advance(options_.profile->interruptCall);
    size_t index = 0;
    if (options_.trace)
        index = trace_.BeginInterrupt(now_, TraceFrame(), InInterrupt(), number, registers);
    if (host_.onProgramInterrupt && !InInterrupt()) host_.onProgramInterrupt(number, registers);
    Dispatch(number, registers);
    if (options_.trace) trace_.FinishInterrupt(index, registers);
}

pc::FarAddress Machine::HandlerAddress(pc::InterruptHandler handler) {
    for (const auto& [known, address] : handlerAddresses_) {
        if (known == handler) return address;
    }
    const pc::FarAddress address{kHandlerSegment, static_cast<uint16_t>(programHandlers_++ * 8)};
    handlerAddresses_.emplace_back(handler, address);
    SetRoutine(address, [handler](pc::RegisterBlock& r) { handler(r); });
    return address;
}

// --- Interrupts. ---

pc::FarAddress Machine::Vector(uint8_t number) const {
    const uint32_t at = number * 4u;
    return pc::FarAddress{PeekWord(at + 2), PeekWord(at)};
}

void Machine::SetVector(uint8_t number, pc::FarAddress address) {
    const uint32_t at = number * 4u;
    PokeWord(at, address.offset);
    PokeWord(at + 2, address.segment);
}

void Machine::SetRoutine(pc::FarAddress address, NativeRoutine routine) {
    const uint32_t linear = Linear(address);
    auto shared = std::make_shared<NativeRoutine>(std::move(routine));
    for (auto& [at, existing] : routines_) {
        if (at == linear) {
            existing = std::move(shared);
            return;
        }
    }
    routines_.emplace_back(linear, std::move(shared));
}

std::shared_ptr<NativeRoutine> Machine::FindRoutine(pc::FarAddress address) const {
    const uint32_t linear = Linear(address);
    for (const auto& [at, routine] : routines_) {
        if (at == linear) return routine;
    }
    return nullptr;
}

pc::FarAddress Machine::AddBiosRoutine(NativeRoutine routine) {
    const pc::FarAddress address{pc::kBiosSegment, nextBiosRoutineOffset_};
    nextBiosRoutineOffset_ = static_cast<uint16_t>(nextBiosRoutineOffset_ + 16);
    SetRoutine(address, std::move(routine));
    return address;
}

void Machine::Dispatch(uint8_t number, pc::RegisterBlock& registers) {
    registers.flags = pc::kReservedFlag | pc::kInterruptFlag;
    // Held while it runs: the routine may re-point vectors or replace routines meanwhile.
    const std::shared_ptr<NativeRoutine> routine = FindRoutine(Vector(number));
    if (!routine) return;
    struct Depth {
        int& depth;
        explicit Depth(int& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    } depth{interruptDepth_};
    (*routine)(registers);
}

void Machine::CallRoutine(pc::FarAddress address, pc::RegisterBlock& registers) {
    if (const std::shared_ptr<NativeRoutine> routine = FindRoutine(address)) (*routine)(registers);
}

void Machine::RequestInterrupt(uint8_t line) {
    pic_->Raise(line);
}

void Machine::WithdrawInterrupt(uint8_t line) {
    pic_->Withdraw(line);
}

void Machine::DeliverInterrupts() {
    if (deliveringInterrupts_ || InInterrupt()) return;
    deliveringInterrupts_ = true;
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{deliveringInterrupts_};
    for (int line; (line = pic_->Pending()) >= 0;) {
        pic_->Acknowledge(line);
        pc::RegisterBlock registers{};
        const uint8_t number = static_cast<uint8_t>(pc::kIrqVectorBase + line);
        size_t index = 0;
        if (options_.trace) {
            index = trace_.BeginInterrupt(now_, TraceFrame(), true, number, registers);
        }
        Dispatch(number, registers);
        if (options_.trace) trace_.FinishInterrupt(index, registers);
    }
}

// --- Time. ---

void Machine::MapPorts(uint16_t first, uint16_t last, IoDevice* device) {
    for (uint32_t port = first; port <= last; ++port) ports_[port] = device;
}

void Machine::AddTimedDevice(TimedDevice* device) {
    timedDevices_.push_back(device);
    RescheduleEvents();
}

void Machine::RemoveTimedDevice(TimedDevice* device) {
    std::erase(timedDevices_, device);
    RescheduleEvents();
}

void Machine::RescheduleEvents() {
    Dots next = ~Dots{0};
    for (TimedDevice* d : timedDevices_) next = std::min(next, d->NextEventTime());
    nextEvent_ = next;
}

void Machine::RunDueEvents() {
    // Devices run in time order, so an earlier event is never handled after a later one.
    for (int guard = 0; guard < 1'000'000 && now_ >= nextEvent_; ++guard) {
        TimedDevice* earliest = nullptr;
        Dots when = ~Dots{0};
        for (TimedDevice* d : timedDevices_) {
            const Dots t = d->NextEventTime();
            if (t < when) {
                when = t;
                earliest = d;
            }
        }
        if (earliest == nullptr || when > now_) {
            nextEvent_ = when;
            break;
        }
        earliest->RunUntil(when);
        RescheduleEvents();
    }
}

void Machine::Advance(Dots dots) {
    now_ += dots;
    if (now_ >= nextEvent_) RunDueEvents();
    if (pic_->AnyReady() && !InInterrupt()) DeliverInterrupts();
}

void Machine::IdleUntil(Dots until) {
    // The BIOS waits with interrupts enabled (STI; HLT), so timer and keyboard run meanwhile.
    const int depth = interruptDepth_;
    interruptDepth_ = 0;
    struct RestoreDepth {
        int& depth;
        int value;
        ~RestoreDepth() { depth = value; }
    } restore{interruptDepth_, depth};
    while (now_ < until) {
        const Dots step = std::min(until, std::max(nextEvent_, now_ + 1)) - now_;
        Advance(step);
        DeliverInterrupts();
    }
}

void Machine::BeforeDisplayChange() {
    if (scanOut_ != nullptr) scanOut_->CatchUp(now_);
}

void Machine::AttachScanOut(ScanOut* scanOut) {
    scanOut_ = scanOut;
}

Opl2& Machine::InstallOpl2(OplCore core) {
    if (opl2_) RemoveTimedDevice(opl2_.get());
    opl2_ = std::make_unique<Opl2>(*this, speaker_, core);
    MapPorts(pc::kOplAddressPort, pc::kOplDataPort, opl2_.get());
    AddTimedDevice(opl2_.get());
    return *opl2_;
}

// --- Host side. ---

void Machine::ScheduleScanCode(Dots time, uint8_t code) {
    keyboard_->Schedule(time, code);
}

}  // namespace machine
