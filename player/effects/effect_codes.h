// The settings codes of the transitions: for each kind one table of code, name and what the
// player runs. The names are the ones users type and read (`vgashow make --opening melt`,
// `--settings`); 0 and every code outside a table select nothing and are called "none".
//
// Constant data only, no primitive: host tools include this header to turn names into codes.
// Each table is a list macro with one row per code; the player expands it into its dispatch
// tables (effects/leave.cpp, effects/entry.cpp), the host into the name tables below.
#pragma once

#include <stddef.h>
#include <stdint.h>

// openingEffect and closingEffect: X(code, name, at the opening, at the closing). Codes 1 to 5
// are the LeaveEffect values 0 to 4 (RunLeaveEffect); code 6 is the white flash, which at the
// opening also brings the picture in, in place of the entry effect.
#define PLAYER_LEAVE_EFFECTS(X)              \
    X(1, "melt", Melt, Melt)                 \
    X(2, "fade-out", FadeOut, FadeOut)       \
    X(3, "scroll-off", ScrollOff, ScrollOff) \
    X(4, "slide-down", SlideDown, SlideDown) \
    X(5, "squash", Squash, Squash)           \
    X(6, "white-flash", WhiteFlashIn, WhiteFlashOut)

// entryEffect: X(code, name, effect). Codes 1 to 3 are the EntryEffect values 0 to 2
// (RunEntryEffect).
#define PLAYER_ENTRY_EFFECTS(X) \
    X(1, "fade-in", FadeIn)     \
    X(2, "scroll-in", ScrollIn) \
    X(3, "stretch", Stretch)

namespace player {

constexpr uint8_t kNoEffectCode = 0;
constexpr uint8_t kWhiteFlashCode = 6;
constexpr uint8_t kLeaveEffectCount = 5;  // LeaveEffect values 0 to 4: codes 1 to 5
constexpr uint8_t kEntryEffectCount = 3;  // EntryEffect values 0 to 2: codes 1 to 3

struct EffectName {
    uint8_t code;
    const char* name;
};

#define PLAYER_EFFECT_NAME(code, name, ...) {code, name},
inline constexpr EffectName kLeaveEffectNames[] = {{kNoEffectCode, "none"},
                                                   PLAYER_LEAVE_EFFECTS(PLAYER_EFFECT_NAME)};
inline constexpr EffectName kEntryEffectNames[] = {{kNoEffectCode, "none"},
                                                   PLAYER_ENTRY_EFFECTS(PLAYER_EFFECT_NAME)};
#undef PLAYER_EFFECT_NAME

// The name of `code` in `table`; "none" for every code the table does not hold.
template <size_t N>
constexpr const char* EffectNameOf(const EffectName (&table)[N], uint8_t code) {
    for (const EffectName& row : table) {
        if (row.code == code) return row.name;
    }
    return table[0].name;
}

// The code named `name` (`length` characters, no terminator needed); false when no row has
// that name.
template <size_t N>
constexpr bool EffectCodeOf(const EffectName (&table)[N], const char* name, size_t length,
                            uint8_t& code) {
    for (const EffectName& row : table) {
        size_t k = 0;
        while (k < length && row.name[k] != '\0' && row.name[k] == name[k]) ++k;
        if (k == length && row.name[k] == '\0') {
            code = row.code;
            return true;
        }
    }
    return false;
}

}  // namespace player
