// The terminal view's text-cell drawing, exposed for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/frontend.h"

namespace host {

// The Unicode character that shows the code page 437 glyph `code` (00h as a space).
char32_t Cp437ToUnicode(uint8_t code);
// Whether the terminal takes 24-bit colours (COLORTERM, TERM), else 256 colours are used.
bool TerminalHasTrueColour();
// The escape sequences that bring a `columns` x `rows` terminal from `previous` (cell stamps,
// empty = unknown) to `screen` at `frame`; `previous` is updated.
std::string DrawCells(const TextSnapshot& screen, uint64_t frame, int columns, int rows,
                      bool trueColour, std::vector<uint32_t>& previous);

}  // namespace host
