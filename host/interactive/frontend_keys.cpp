/*
 * Translates host keyboard input into set-1 scan codes, in the form PostKey takes. Two independent
 * lookups, sharing no state, serve two kinds of input: SDL's key positions and single characters.
 * Both return the make code alone, since PostKey adds the prefix and the release bit, and both
 * answer input they do not know with code 0, which PostKey drops.
 */
#include "host/interactive/frontend_keys.h"

namespace host {

// An SDL scancode names a key by its place, not by what it types, so the host's layout does not
// matter: the key right of Tab gives 10h even where it types "a".
ScanCode ScanCodeForKey(SDL_Scancode key) {
    switch (key) {
        case SDL_SCANCODE_ESCAPE:
            return {0x01};
        case SDL_SCANCODE_1:
            return {0x02};
        case SDL_SCANCODE_2:
            return {0x03};
        case SDL_SCANCODE_3:
            return {0x04};
        case SDL_SCANCODE_4:
            return {0x05};
        case SDL_SCANCODE_5:
            return {0x06};
        case SDL_SCANCODE_6:
            return {0x07};
        case SDL_SCANCODE_7:
            return {0x08};
        case SDL_SCANCODE_8:
            return {0x09};
        case SDL_SCANCODE_9:
            return {0x0A};
        case SDL_SCANCODE_0:
            return {0x0B};
        case SDL_SCANCODE_MINUS:
            return {0x0C};
        case SDL_SCANCODE_EQUALS:
            return {0x0D};
        case SDL_SCANCODE_BACKSPACE:
            return {0x0E};
        case SDL_SCANCODE_TAB:
            return {0x0F};
        case SDL_SCANCODE_Q:
            return {0x10};
        case SDL_SCANCODE_W:
            return {0x11};
        case SDL_SCANCODE_E:
            return {0x12};
        case SDL_SCANCODE_R:
            return {0x13};
        case SDL_SCANCODE_T:
            return {0x14};
        case SDL_SCANCODE_Y:
            return {0x15};
        case SDL_SCANCODE_U:
            return {0x16};
        case SDL_SCANCODE_I:
            return {0x17};
        case SDL_SCANCODE_O:
            return {0x18};
        case SDL_SCANCODE_P:
            return {0x19};
        case SDL_SCANCODE_LEFTBRACKET:
            return {0x1A};
        case SDL_SCANCODE_RIGHTBRACKET:
            return {0x1B};
        case SDL_SCANCODE_RETURN:
            return {0x1C};
        // Shares 1Ch with the main Enter and differs by the flag alone: PostKey sends E0h 1Ch on
        // press and E0h 9Ch (1Ch | 80h) on release.
        case SDL_SCANCODE_KP_ENTER:
            return {0x1C, true};
        case SDL_SCANCODE_LCTRL:
            return {0x1D};
        case SDL_SCANCODE_RCTRL:
            return {0x1D, true};
        case SDL_SCANCODE_A:
            return {0x1E};
        case SDL_SCANCODE_S:
            return {0x1F};
        case SDL_SCANCODE_D:
            return {0x20};
        case SDL_SCANCODE_F:
            return {0x21};
        case SDL_SCANCODE_G:
            return {0x22};
        case SDL_SCANCODE_H:
            return {0x23};
        case SDL_SCANCODE_J:
            return {0x24};
        case SDL_SCANCODE_K:
            return {0x25};
        case SDL_SCANCODE_L:
            return {0x26};
        case SDL_SCANCODE_SEMICOLON:
            return {0x27};
        case SDL_SCANCODE_APOSTROPHE:
            return {0x28};
        case SDL_SCANCODE_GRAVE:
            return {0x29};
        case SDL_SCANCODE_LSHIFT:
            return {0x2A};
        case SDL_SCANCODE_BACKSLASH:
            return {0x2B};
        case SDL_SCANCODE_Z:
            return {0x2C};
        case SDL_SCANCODE_X:
            return {0x2D};
        case SDL_SCANCODE_C:
            return {0x2E};
        case SDL_SCANCODE_V:
            return {0x2F};
        case SDL_SCANCODE_B:
            return {0x30};
        case SDL_SCANCODE_N:
            return {0x31};
        case SDL_SCANCODE_M:
            return {0x32};
        case SDL_SCANCODE_COMMA:
            return {0x33};
        case SDL_SCANCODE_PERIOD:
            return {0x34};
        case SDL_SCANCODE_SLASH:
            return {0x35};
        case SDL_SCANCODE_KP_DIVIDE:
            return {0x35, true};
        case SDL_SCANCODE_RSHIFT:
            return {0x36};
        case SDL_SCANCODE_KP_MULTIPLY:
            return {0x37};
        case SDL_SCANCODE_LALT:
            return {0x38};
        case SDL_SCANCODE_RALT:
            return {0x38, true};
        case SDL_SCANCODE_SPACE:
            return {0x39};
        case SDL_SCANCODE_CAPSLOCK:
            return {0x3A};
        case SDL_SCANCODE_F1:
            return {0x3B};
        case SDL_SCANCODE_F2:
            return {0x3C};
        case SDL_SCANCODE_F3:
            return {0x3D};
        case SDL_SCANCODE_F4:
            return {0x3E};
        case SDL_SCANCODE_F5:
            return {0x3F};
        case SDL_SCANCODE_F6:
            return {0x40};
        case SDL_SCANCODE_F7:
            return {0x41};
        case SDL_SCANCODE_F8:
            return {0x42};
        case SDL_SCANCODE_F9:
            return {0x43};
        case SDL_SCANCODE_F10:
            return {0x44};
        case SDL_SCANCODE_NUMLOCKCLEAR:
            return {0x45};
        case SDL_SCANCODE_SCROLLLOCK:
            return {0x46};
        // The keypad is numbered row by row from the top, with minus after 9 and plus after 6, so
        // codes do not follow the digits: 7 is 47h, 4 is 4Bh, 1 is 4Fh.
        case SDL_SCANCODE_KP_7:
            return {0x47};
        case SDL_SCANCODE_KP_8:
            return {0x48};
        case SDL_SCANCODE_KP_9:
            return {0x49};
        case SDL_SCANCODE_KP_MINUS:
            return {0x4A};
        case SDL_SCANCODE_KP_4:
            return {0x4B};
        case SDL_SCANCODE_KP_5:
            return {0x4C};
        case SDL_SCANCODE_KP_6:
            return {0x4D};
        case SDL_SCANCODE_KP_PLUS:
            return {0x4E};
        case SDL_SCANCODE_KP_1:
            return {0x4F};
        case SDL_SCANCODE_KP_2:
            return {0x50};
        case SDL_SCANCODE_KP_3:
            return {0x51};
        case SDL_SCANCODE_KP_0:
            return {0x52};
        case SDL_SCANCODE_KP_PERIOD:
            return {0x53};
        case SDL_SCANCODE_F11:
            return {0x57};
        // The separate navigation keys reuse the codes of the keypad keys with the same function;
        // without the flag, Home would arrive as keypad 7.
        case SDL_SCANCODE_HOME:
            return {0x47, true};
        case SDL_SCANCODE_UP:
            return {0x48, true};
        case SDL_SCANCODE_PAGEUP:
            return {0x49, true};
        case SDL_SCANCODE_LEFT:
            return {0x4B, true};
        case SDL_SCANCODE_RIGHT:
            return {0x4D, true};
        case SDL_SCANCODE_END:
            return {0x4F, true};
        case SDL_SCANCODE_DOWN:
            return {0x50, true};
        case SDL_SCANCODE_PAGEDOWN:
            return {0x51, true};
        case SDL_SCANCODE_INSERT:
            return {0x52, true};
        case SDL_SCANCODE_DELETE:
            return {0x53, true};
        // F12 and other keys without a case end here, so neither their press nor their release
        // reaches the machine.
        default:
            return {};
    }
}

// Shift is not reported: "A" and "a" give the same key, and characters outside the tables, such as
// ";" or "!", give code 0.
ScanCode ScanCodeForCharacter(char c) {
    static constexpr char kRows[] = "1234567890-=";
    if (c == '\r' || c == '\n') return {0x1C};
    if (c == ' ') return {0x39};
    if (c == 0x1B) return {0x01};
    if (c == '\t') return {0x0F};
    if (c == 0x7F || c == 0x08) return {0x0E};
    // Must precede the search, as kLetters holds lower case only.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The scan code is 10h plus the index, so zeros hold the places of keys that are not letters:
    // four after p (1Ah to 1Dh), five after l (27h to 2Bh). Thus a at index 14 gives 1Eh and z at
    // index 28 gives 2Ch; one zero more or less would shift the letters behind it.
    static constexpr char kLetters[] = "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0zxcvbnm";
    for (int i = 0; i < static_cast<int>(sizeof kLetters) - 1; ++i) {
        // Without the zero test a NUL character would match the first filler, at index 10, and
        // come back as 1Ah, the left bracket.
        if (kLetters[i] != 0 && kLetters[i] == c) return {static_cast<uint8_t>(0x10 + i)};
    }
    // The top row starts at 02h: 0 at index 9 gives 0Bh, and = at index 11 gives 0Dh. Stopping at
    // 12 leaves out the string's terminator, which NUL would match.
    for (int i = 0; i < 12; ++i) {
        if (kRows[i] == c) return {static_cast<uint8_t>(0x02 + i)};
    }
    return {};
}

}  // namespace host
