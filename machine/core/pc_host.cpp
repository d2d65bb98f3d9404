// The program's primitives on a modern host: each reaches the emulated machine that is running
// the program on this thread.
#include "machine/core/machine.h"

namespace pc {

// Current() is dereferenced without a check here and in the other primitives, so they may be
// called only while a machine is running the program.
void CallInterrupt(uint8_t number, RegisterBlock& registers) {
    machine::Machine::Current()->CallInterrupt(number, registers);
}
uint8_t ReadPort(uint16_t port) {
    return machine::Machine::Current()->ReadPort(port);
}
void WritePort(uint16_t port, uint8_t value) {
    machine::Machine::Current()->WritePort(port, value);
}
// Unlike Machine::Peek, this read costs virtual time, so device events can come due during it.
uint8_t ReadByte(FarAddress address) {
    return machine::Machine::Current()->ReadByte(address);
}
void ReadPortTimes(uint16_t port, uint16_t count) {
    machine::Machine::Current()->ReadPortTimes(port, count);
}
// By default the machine works out when the wait ends; with pollBusyWaits set it makes the reads
// one by one, for the same result.
uint8_t WaitPort(uint16_t port, uint8_t mask, uint8_t expected) {
    return machine::Machine::Current()->WaitPort(port, mask, expected);
}
uint32_t CountReadsWhile(FarAddress address, uint8_t mask, uint8_t expected, uint32_t limit) {
    return machine::Machine::Current()->CountReadsWhile(address, mask, expected, limit);
}
void WriteByte(FarAddress address, uint8_t value) {
    machine::Machine::Current()->WriteByte(address, value);
}
FarAddress AddressOf(const void* storage, uint16_t size) {
    return machine::Machine::Current()->AddressOf(storage, size);
}
FarAddress HandlerAddress(InterruptHandler handler) {
    return machine::Machine::Current()->HandlerAddress(handler);
}
// The address starts as 0:0 and is meaningful only once SetShowPayload has been given a block.
FarAddress ShowPayloadAddress() {
    return machine::Machine::Current()->ShowPayloadAddress();
}

}  // namespace pc
