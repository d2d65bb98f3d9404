// Text as the shows keep it: code page 437 as the VGA's character set draws it (the control codes
// have pictures too), UTF-8 as today's files and command lines write it, and whole files.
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
// Appends the UTF-8 form of one character (up to U+10FFFF).
void AppendUtf8(std::string& out, char32_t c);
// "30,000" for messages.
std::string Thousands(size_t n);
// "U+263A" for error messages.
std::string CodePointName(char32_t c);

// The extension of a path's file name in lower case, with its dot; "" when it has none.
std::string LowerExtension(const std::string& path);

// Whether `path` names a folder (which opens as a file but cannot be read as one).
bool IsFolder(const std::string& path);

// Reads a whole file as text or bytes.
bool ReadFile(const std::string& path, std::string& text, std::string& error);
bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

}  // namespace authoring
