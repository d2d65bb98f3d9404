/*
 * Gives the installation call an empty body that leaves the machine unchanged.
 */
#include "machine/fm_resident.h"

namespace machine {

void InstallFmDriver(Machine&, uint8_t) {}

}  // namespace machine
