// The client of the resident FM music driver: finds it by its signature behind one of the
// vectors 80h-8Fh, hands it the status byte, instruments, clock rate and music block of a
// Creative Music File held in place, and starts and stops the music.
#pragma once

#include "pc/pc.h"

namespace player {

extern pc::RegisterBlock fmRegisters;
extern uint8_t fmInterrupt;
extern volatile uint8_t musicStatus;

// Start-up values: fmInterrupt 80h and the status byte's address. No driver call.
void InitMusicPlayer();
bool FindFmDriver();
void StartMusic(pc::FarAddress musicFile);
void StopMusic();

// The driver's clock divisor for a CMF clock rate in ticks per second.
uint16_t ClockDivisorFor(uint16_t ticksPerSecond);

}  // namespace player
