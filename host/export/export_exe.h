// `vgashow --export-exe FILE` and `--export-driver FILE`: write the DOS programs that this
// binary carries, VGASHOW.EXE (with the built-in show or another one) and the FM music driver
// VGAFM.COM; and the show taken back out of such a program.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace host {

// The DOS program as built alongside this binary, with the built-in show.
std::span<const uint8_t> EmbeddedDosProgram();

// The DOS program carrying `payload` instead of the built-in show, and `storedClosing` (a
// length-prefixed text in stored form; empty: the built-in one) as its closing line. The program's
// layout: the payload segment first, right behind the 32-byte header; the near segment behind it
// begins with the 256-byte stored closing line. False (with `error`) when the program carried is
// not laid out that way.
bool DosProgramWithPayload(std::span<const uint8_t> payload, std::span<const uint8_t> storedClosing,
                           std::vector<uint8_t>& program, std::string& error);

// The show in one of our DOS programs, found by that layout alone: its payload and stored closing
// line. False with `error` when `program` is not laid out that way.
bool ShowFromDosProgram(std::span<const uint8_t> program, std::vector<uint8_t>& payload,
                        std::vector<uint8_t>& storedClosing, std::string& error);

// Writes the program to `path`, and VGAFM.COM into the same folder; false with `error` when
// it cannot.
bool ExportDosProgram(const std::string& path, std::span<const uint8_t> payload,
                      std::span<const uint8_t> storedClosing, std::string& error);

// The FM music driver as a DOS resident program, VGAFM.COM.
std::span<const uint8_t> EmbeddedDosDriver();
constexpr const char* kDosDriverName = "VGAFM.COM";

// Writes VGAFM.COM to `path`; false with `error` when it cannot.
bool ExportDosDriver(const std::string& path, std::string& error);
// Where the driver goes beside a DOS program: the program's folder.
std::string DosDriverBeside(const std::string& programPath);

}  // namespace host
