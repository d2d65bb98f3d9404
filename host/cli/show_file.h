// Show files: a show payload of 38,101 bytes, which may be followed by the show's own closing
// line in the stored form the player carries (a length byte, then that many characters); or one
// of the DOS programs vgashow writes, which carries both.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace host {

// Reads a show file; `storedClosing` is left empty when the file carries no closing line. False
// with `error` naming the file and the sizes it may have.
bool ReadShowFile(const std::string& path, std::vector<uint8_t>& payload,
                  std::vector<uint8_t>& storedClosing, std::string& error);

// The bytes of a .show file: the payload, then the stored closing line when there is one.
std::vector<uint8_t> ShowFileBytes(std::span<const uint8_t> payload,
                                   std::span<const uint8_t> storedClosing);

}  // namespace host
