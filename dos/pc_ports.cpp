// Port access on real-mode DOS, for the player and the FM driver alike.
#include "dos/far_access.h"
#include "pc/pc.h"

namespace pc {

uint8_t ReadPort(uint16_t port) {
    return dos::PortIn(port);
}

void WritePort(uint16_t port, uint8_t value) {
    dos::PortOut(port, value);
}

void ReadPortTimes(uint16_t port, uint16_t count) {
    for (; count > 0; --count) (void)dos::PortIn(port);
}

}  // namespace pc
