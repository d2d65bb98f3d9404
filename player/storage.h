// Working storage of the player: fixed globals, zero when the program starts.
//
// On DOS the start-up code zeroes BSS. On a host the emulated machine runs the player many
// times in one process, so every player global is placed in one named section that the
// machine zeroes before each run, as a fresh program load would.
#pragma once

#if defined(VGASHOW_HOSTED)
#define PLAYER_STORAGE __attribute__((section("player_storage")))
#else
#define PLAYER_STORAGE
#endif
