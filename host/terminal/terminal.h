// The terminal view's text-cell drawing, exposed for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/interactive/frontend.h"
#include "host/terminal/glyph_symbols.h"
#include "machine/display/text_screen.h"

namespace host {

// Whether the terminal takes 24-bit colours (COLORTERM, TERM), else 256 colours are used.
bool TerminalHasTrueColour();
// The escape sequences that bring a `columns` x `rows` terminal from `previous` (cell stamps,
// empty = unknown) to `screen`, its glyphs drawn as `symbols`; `previous` is updated.
std::string DrawCells(const machine::TextScreen& screen, const GlyphSymbols& symbols, int columns,
                      int rows, bool trueColour, std::vector<uint32_t>& previous);

}  // namespace host
