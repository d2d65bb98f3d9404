// Text as the shows keep it: code page 437 as the VGA's character set draws it (the control codes
// have pictures too), and UTF-8 as today's files and command lines write it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace authoring {

// The CP437 code of a Unicode character; -1 if it has none.
int Cp437FromUnicode(char32_t c);
// The Unicode character that stands for a CP437 code.
char32_t UnicodeFromCp437(uint8_t code);

// Decodes UTF-8; false on malformed input.
bool DecodeUtf8(const std::string& s, std::u32string& out);
// Decodes the character that starts at bytes[at]: the number of its bytes, or 0 when they are
// not UTF-8 (as DecodeUtf8 tells it).
size_t DecodeUtf8At(std::span<const uint8_t> bytes, size_t at, char32_t& c);
// Whether the bytes are UTF-8 throughout.
bool IsUtf8(std::span<const uint8_t> bytes);
// Appends the UTF-8 form of one character (up to U+10FFFF).
void AppendUtf8(std::string& out, char32_t c);
// "30,000" for messages.
std::string Thousands(size_t n);
// "U+263A" for error messages.
std::string CodePointName(char32_t c);

// The extension of a path's file name in lower case, with its dot; "" when it has none.
std::string LowerExtension(const std::string& path);

}  // namespace authoring
