// The program's entry after start-up: the show, from start to exit.
#include "dos/dos_runtime.h"
#include "show/sequence.h"

extern "C" void DosMain() {
    player::ShowSequence();
}
