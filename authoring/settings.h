// The five settings bytes by name, as users write them: transitions by their effect names, the
// prompt row as a number or "none", the character set on or off.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace authoring {

using ShowSettings = std::array<uint8_t, 5>;

// The built-in show's settings: scroll-off, stretch, fade-out, prompt on row 23, font on.
constexpr ShowSettings kBuiltinSettings = {0x03, 0x03, 0x02, 0x17, 0x01};

// Codes of the opening and closing effects (one table) and of the entry effect; false for a
// name that is not in the table.
bool LeaveEffectCode(const std::string& name, uint8_t& code);
bool EntryEffectCode(const std::string& name, uint8_t& code);
// "melt|fade-out|...|none", for messages.
std::string LeaveEffectNames();
std::string EntryEffectNames();

// "opening scroll-off, entry stretch, closing fade-out, prompt row 23, font on".
std::string DescribeSettings(const ShowSettings& settings);

}  // namespace authoring
