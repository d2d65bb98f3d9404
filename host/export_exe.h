// `vgashow --export-exe FILE`: writes the DOS program VGASHOW.EXE that this binary carries.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace host {

// The DOS program as built alongside this binary, with the built-in show.
std::span<const uint8_t> EmbeddedDosProgram();

// The DOS program carrying `payload` instead of the built-in show: the payload segment is the
// first thing in the image, right behind the 32-byte header. False (with `error`) when the
// program carried is not laid out that way.
bool DosProgramWithPayload(std::span<const uint8_t> payload, std::vector<uint8_t>& program,
                           std::string& error);

// Writes the program to `path`; false with `error` when it cannot.
bool ExportDosProgram(const std::string& path, std::span<const uint8_t> payload,
                      std::string& error);

}  // namespace host
