// What the maker page carries besides its module, handed to the module when the page starts:
// the show page template (for NAME.html), the DOS program and the FM music driver (for the EXE
// and the release), and the GENMIDI bank (for MIDI music). Each is gzip-compressed in the page.
#pragma once

#include <cstdint>
#include <vector>

namespace web {

enum class Resource { kShowPage = 0, kProgram = 1, kDriver = 2, kBank = 3 };

// Inflates `gzip`; the show page, program and driver are kept as the build's own (what
// host::EmbeddedWebPage, EmbeddedDosProgram and EmbeddedDosDriver give), and every kind is
// also left in `bytes`. False when it does not inflate.
bool TakeResource(Resource kind, const std::vector<uint8_t>& gzip, std::vector<uint8_t>& bytes);

}  // namespace web
