// A record of every primitive the program issues: interrupts with their registers in and out,
// port accesses, and memory writes outside the program's own storage, each with its virtual
// time and frame number. Repeated reads of one port returning one value collapse into one row
// (for Input Status 1, whatever its display-enable bit reads);
// runs of memory writes to consecutive addresses collapse into one row with their bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "machine/core/timing.h"
#include "pc/pc.h"

namespace machine {

enum class TraceKind : uint8_t { kInterrupt, kPortIn, kPortOut, kMemory };

struct TraceEvent {
    TraceKind kind;
    bool fromInterrupt = false;  // issued by interrupt-time code (a driver, a handler)
    Dots time = 0;
    uint64_t frame = 0;
    uint8_t number = 0;  // interrupt number
    pc::RegisterBlock in{};
    pc::RegisterBlock out{};
    uint16_t port = 0;
    uint8_t value = 0;
    uint32_t count = 1;  // collapsed port reads, or bytes of a memory run
    bool mixed = false;  // collapsed Input Status 1 reads with both display-enable states
    uint16_t segment = 0;
    uint16_t offset = 0;
    bool descending = false;    // memory run toward lower offsets
    std::vector<uint8_t> data;  // memory run bytes, in write order

    // The AH / AL halves of the AX register passed in.
    uint8_t ah() const { return static_cast<uint8_t>(in.ax >> 8); }
    uint8_t al() const { return static_cast<uint8_t>(in.ax); }
};

class Trace {
  public:
    // The rows held: all of them, or while streaming only those not yet written.
    const std::vector<TraceEvent>& Events() const { return events_; }

    // Writes rows to `out` as JSON lines once they are complete, instead of holding the whole
    // run: a row stays held while it may still grow (the last one) or is an interrupt that has
    // not returned yet, and everything after such an interrupt waits behind it, in order.
    void StreamTo(std::FILE* out) { out_ = out; }
    // Writes every row still held (at the end of a run) and stops streaming.
    void Flush();

    // Records an interrupt before it runs and returns its index (counted from the first row of
    // the run), so that nested primitives follow it in order; FinishInterrupt fills in the
    // registers out.
    size_t BeginInterrupt(Dots time, uint64_t frame, bool fromInterrupt, uint8_t number,
                          const pc::RegisterBlock& in);
    void FinishInterrupt(size_t index, const pc::RegisterBlock& out);
    void PortIn(Dots time, uint64_t frame, bool fromInterrupt, uint16_t port, uint8_t value);
    // `count` more reads of `port` giving `value`, straight after one traced with PortIn: what
    // as many PortIn calls would record.
    void RepeatPortIn(uint16_t port, uint8_t value, uint32_t count);
    void PortOut(Dots time, uint64_t frame, bool fromInterrupt, uint16_t port, uint8_t value);
    void MemoryWrite(Dots time, uint64_t frame, bool fromInterrupt, uint16_t segment,
                     uint16_t offset, uint8_t value);

    // One JSON object per line.
    static std::string ToJson(const TraceEvent& event);
    void WriteJsonLines(std::FILE* out) const;

  private:
    static void WriteLine(const TraceEvent& event, std::FILE* out);
    void Add(TraceEvent&& event);
    void WriteRows(size_t count);

    std::vector<TraceEvent> events_;
    size_t base_ = 0;           // the index of events_[0] in the run
    std::vector<size_t> open_;  // interrupts running, outermost first
    std::FILE* out_ = nullptr;
};

}  // namespace machine
