/*
 * Collects the program's primitives as rows in the order they were issued and turns them into JSON
 * lines. A port read or memory write first tries to extend the last row; whatever starts a new row
 * passes through Add, which while streaming also writes out and drops rows that can no longer
 * change. Interrupts are recorded in two steps, so primitives issued in between land after their
 * row. Interrupt indices count from the start of the run, and base_ converts them to positions in
 * events_ as rows are dropped.
 */
#include "machine/run/trace.h"

#include <algorithm>

#include "pc/vga_registers.h"

namespace machine {

namespace {
constexpr uint16_t kInputStatus1Port = vga::kInputStatus1Port;
constexpr uint8_t kDisplayEnableBit = vga::InputStatus1::kDisplayDisabled;

TraceEvent NewEvent(TraceKind kind, Dots time, uint64_t frame, bool fromInterrupt) {
    TraceEvent e{kind};
    e.time = time;
    e.frame = frame;
    e.fromInterrupt = fromInterrupt;
    return e;
}
}  // namespace

size_t Trace::BeginInterrupt(Dots time, uint64_t frame, bool fromInterrupt, uint8_t number,
                             const pc::RegisterBlock& in) {
    TraceEvent e = NewEvent(TraceKind::kInterrupt, time, frame, fromInterrupt);
    e.number = number;
    e.in = in;
    // Kept unless FinishInterrupt replaces it, so an interrupt that does not return is written
    // with its entry registers in both places.
    e.out = in;
    // Taken and marked open before Add, which may write rows out and move base_. With base_ at
    // 3000 and 10 rows held the index is 3010, and it still names this row afterwards.
    const size_t index = base_ + events_.size();
    open_.push_back(index);
    Add(std::move(e));
    return index;
}

void Trace::FinishInterrupt(size_t index, const pc::RegisterBlock& out) {
    // A row that Flush has already written lies below base_ and is left as it went out.
    if (index >= base_ && index - base_ < events_.size()) events_[index - base_].out = out;
    if (!open_.empty() && open_.back() == index) open_.pop_back();
}

void Trace::Add(TraceEvent&& event) {
    events_.push_back(std::move(event));
    constexpr size_t kBatch = 4096;
    if (out_ == nullptr || events_.size() < kBatch) return;
    // The last row may still grow, so it stays. With 4096 rows held and the outermost open
    // interrupt at position 3000, 3000 rows go out and 1096 stay; with it at position 1000 nothing
    // goes, being under half a batch. Erasing moves the rows left behind, so frequent small
    // batches would be costly.
    size_t complete = events_.size() - 1;
    if (!open_.empty() && open_.front() >= base_)
        complete = std::min(complete, open_.front() - base_);
    if (complete >= kBatch / 2) WriteRows(complete);
}

void Trace::WriteRows(size_t count) {
    for (size_t i = 0; i < count; ++i) WriteLine(events_[i], out_);
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(count));
    base_ += count;
}

void Trace::Flush() {
    if (out_ != nullptr) WriteRows(events_.size());
    out_ = nullptr;
}

void Trace::PortIn(Dots time, uint64_t frame, bool fromInterrupt, uint16_t port, uint8_t value) {
    if (!events_.empty()) {
        TraceEvent& last = events_.back();
        // Input Status 1 flips its display-enable bit on every scan line; reads that differ
        // only there belong to one wait and share a row, so a retrace wait stays a few rows.
        const uint8_t ignored = port == kInputStatus1Port ? kDisplayEnableBit : 0;
        // Merging keeps the time, frame and value of the first read. Another row in between, or a
        // switch between program and interrupt code, ends the run.
        if (last.kind == TraceKind::kPortIn && last.port == port &&
            ((last.value ^ value) & ~ignored) == 0 && last.fromInterrupt == fromInterrupt) {
            ++last.count;
            if (value != last.value) last.mixed = true;
            return;
        }
    }
    TraceEvent e = NewEvent(TraceKind::kPortIn, time, frame, fromInterrupt);
    e.port = port;
    e.value = value;
    Add(std::move(e));
}

void Trace::RepeatPortIn(uint16_t port, uint8_t value, uint32_t count) {
    if (count == 0 || events_.empty()) return;
    TraceEvent& last = events_.back();
    // The caller answers for the rest: `value` may differ from the row's in the display-enable bit
    // alone, since ToJson rebuilds the second value of a mixed row by flipping that bit.
    if (last.kind != TraceKind::kPortIn || last.port != port) return;
    last.count += count;
    if (value != last.value) last.mixed = true;
}

void Trace::PortOut(Dots time, uint64_t frame, bool fromInterrupt, uint16_t port, uint8_t value) {
    TraceEvent e = NewEvent(TraceKind::kPortOut, time, frame, fromInterrupt);
    e.port = port;
    e.value = value;
    Add(std::move(e));
}

void Trace::MemoryWrite(Dots time, uint64_t frame, bool fromInterrupt, uint16_t segment,
                        uint16_t offset, uint8_t value) {
    if (!events_.empty()) {
        TraceEvent& last = events_.back();
        if (last.kind == TraceKind::kMemory && last.segment == segment &&
            last.fromInterrupt == fromInterrupt) {
            // An ascending run keeps its first offset: writes at 100, 101 and 102 give offset 100
            // and count 3, so 103 comes next. The casts wrap within the segment, so 0 follows
            // 0xFFFF.
            const uint16_t next = static_cast<uint16_t>(last.offset + last.count);
            const uint16_t previous = static_cast<uint16_t>(last.offset - 1);
            if (!last.descending && offset == next) {
                ++last.count;
                last.data.push_back(value);
                return;
            }
            // The second write settles the direction. Here `offset` moves down with each write, so
            // it is the run's lowest address in either direction, short of a wrap.
            if ((last.descending || last.count == 1) && offset == previous) {
                last.descending = true;
                last.offset = offset;
                ++last.count;
                last.data.push_back(value);
                return;
            }
        }
    }
    TraceEvent e = NewEvent(TraceKind::kMemory, time, frame, fromInterrupt);
    e.segment = segment;
    e.offset = offset;
    e.value = value;
    e.data.push_back(value);
    Add(std::move(e));
}

namespace {

void AppendRegisters(std::string& s, const char* name, const pc::RegisterBlock& r) {
    char buffer[200];
    std::snprintf(buffer, sizeof buffer,
                  ",\"%s\":{\"ax\":%u,\"bx\":%u,\"cx\":%u,\"dx\":%u,\"bp\":%u,\"si\":%u,\"di\":%u,"
                  "\"ds\":%u,\"es\":%u,\"flags\":%u}",
                  name, r.ax, r.bx, r.cx, r.dx, r.bp, r.si, r.di, r.ds, r.es, r.flags);
    s += buffer;
}

}  // namespace

std::string Trace::ToJson(const TraceEvent& e) {
    // Indexed by the enum's value, so the order must follow TraceKind.
    static constexpr const char* kKinds[] = {"int", "in", "out", "mem"};
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "{\"t\":%.9f,\"frame\":%llu,\"kind\":\"%s\"",
                  DotsToSeconds(e.time), static_cast<unsigned long long>(e.frame),
                  kKinds[static_cast<int>(e.kind)]);
    std::string s = buffer;
    if (e.fromInterrupt) s += ",\"irq\":true";
    switch (e.kind) {
        case TraceKind::kInterrupt:
            std::snprintf(buffer, sizeof buffer, ",\"n\":%u", e.number);
            s += buffer;
            AppendRegisters(s, "in", e.in);
            AppendRegisters(s, "out", e.out);
            break;
        case TraceKind::kPortIn:
        case TraceKind::kPortOut:
            std::snprintf(buffer, sizeof buffer, ",\"port\":%u,\"value\":%u", e.port, e.value);
            s += buffer;
            if (e.count > 1) {
                std::snprintf(buffer, sizeof buffer, ",\"count\":%u", e.count);
                s += buffer;
            }
            if (e.mixed) {
                std::snprintf(buffer, sizeof buffer, ",\"values\":[%u,%u]", e.value,
                              e.value ^ kDisplayEnableBit);
                s += buffer;
            }
            break;
        case TraceKind::kMemory: {
            // "value" is the byte at "offset": for a run toward lower offsets, the last written.
            const uint8_t atOffset = e.data.empty() ? e.value
                                     : e.descending ? e.data.back()
                                                    : e.data.front();
            std::snprintf(buffer, sizeof buffer, ",\"segment\":%u,\"offset\":%u,\"value\":%u",
                          e.segment, e.offset, atOffset);
            s += buffer;
            if (e.count > 1) {
                std::snprintf(buffer, sizeof buffer, ",\"count\":%u%s,\"data\":\"", e.count,
                              e.descending ? ",\"descending\":true" : "");
                s += buffer;
                static constexpr char kHex[] = "0123456789abcdef";
                // The bytes stay in write order: 1, 2, 3 written at 102, 101, 100 give offset 100,
                // value 3 and data 010203, the first pair belonging to offset 102.
                for (uint8_t b : e.data) {
                    s += kHex[b >> 4];
                    s += kHex[b & 15];
                }
                s += '"';
            }
            break;
        }
    }
    s += '}';
    return s;
}

void Trace::WriteLine(const TraceEvent& event, std::FILE* out) {
    const std::string line = ToJson(event);
    std::fputs(line.c_str(), out);
    std::fputc('\n', out);
}

// The rows stay held, and those already streamed out are not repeated.
void Trace::WriteJsonLines(std::FILE* out) const {
    for (const TraceEvent& e : events_) WriteLine(e, out);
}

}  // namespace machine
