/*
 * Reads the main command's words into an Options value and builds its help text. ParseOptions goes
 * through the words once from left to right and stops at the first one it cannot use, returning
 * nothing and leaving the reason in `error`. Small parsers for seconds, hex bytes and lists do the
 * checking, and most of them refuse text with anything left over. The same parser also serves
 * `vgashow make` for its watching options, so a change here shows in both commands. It opens no
 * files and starts nothing; file names are stored as given.
 */
#include "host/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "authoring/settings.h"
#include "machine/profile.h"
#include "player/show/payload.h"

namespace host {

namespace {

// A time that is too late is kept apart from one that is no time at all, so that the user is told
// about the limit and not about the number's form.
enum class SecondsParse { kOk, kNotANumber, kTooLate };

SecondsParse ParseSeconds(const std::string& text, double& value) {
    if (text.empty()) return SecondsParse::kNotANumber;
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so a value left by an earlier call
    // would make a good number fail.
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    // Refuses trailing text ("2.5s"), numbers out of range ("1e999"), the "inf" and "nan" that
    // strtod accepts, and negative times. Zero is a valid time here; a flag that cannot take it
    // checks for itself.
    if (errno != 0 || end == nullptr || *end != 0 || !std::isfinite(value) || value < 0)
        return SecondsParse::kNotANumber;
    // The limit itself is still accepted. `value` is set in both cases.
    return value > kMaxVirtualSeconds ? SecondsParse::kTooLate : SecondsParse::kOk;
}

std::string PastTheLatestTime(const std::string& what) {
    return what + " is past the latest time vgashow takes, " +
           std::to_string(static_cast<int>(kMaxVirtualSeconds)) +
           " seconds (a day of virtual time)";
}

// A time given to `flag`; false with `error` set when it is no time or past the longest run.
bool ParseFlagSeconds(const std::string& flag, const std::string& text, double& value,
                      std::string& error) {
    switch (ParseSeconds(text, value)) {
        case SecondsParse::kOk:
            return true;
        case SecondsParse::kNotANumber:
            error = flag + " needs a number of seconds, not '" + text + "'";
            return false;
        case SecondsParse::kTooLate:
            error = PastTheLatestTime(flag + " " + text);
            return false;
    }
    // Not reached for the three results above; it gives the function a value on every path.
    return false;
}

// One or two hex digits, with or without 0x: "0x1C" and "1C" both give 28. There is no decimal
// form, so "17" means 23. `value` is left alone on failure.
bool ParseHexByte(const std::string& text, uint8_t& value) {
    std::string digits = text;
    // A bare "0x" is not longer than two characters and keeps its prefix; strtol then stops at the
    // x and it is refused.
    if (digits.size() > 2 && (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0)) {
        digits = digits.substr(2);
    }
    if (digits.empty() || digits.size() > 2) return false;
    char* end = nullptr;
    const long v = std::strtol(digits.c_str(), &end, 16);
    if (end == nullptr || *end != 0 || v < 0 || v > 255) return false;
    value = static_cast<uint8_t>(v);
    return true;
}

// Gives one part more than there are separators, and keeps empty parts: "a,,b" gives three and an
// empty text gives one. Callers rely on this to notice a missing or surplus item, such as a comma
// at the end of --keys.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return parts;
}

// `text` as help lines of at most 80 columns, each indented to the help's second column,
// broken after a "|" or a blank.
std::string HelpLines(const std::string& text) {
    // Leaves 80 - 27 = 53 characters of text on a line.
    constexpr size_t kIndent = 27, kWidth = 80;
    std::string lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.size();
        if (end - start > kWidth - kIndent) {
            // Searches back from the last character that fits and ends just after the one it
            // finds, so a "|" stays on its line and the piece is 53 characters at most. Without a
            // match, npos + 1 wraps to 0, and a match before `start` also ends at or before it;
            // both cases fall to the hard cut below, which keeps the loop moving.
            end = text.find_last_of("| ", start + kWidth - kIndent - 1) + 1;
            if (end <= start) end = start + kWidth - kIndent;
        }
        // Blanks at a break are dropped on both sides, at the end of this line and before the
        // next, so each line starts exactly at the indent.
        size_t last = end;
        while (last > start && text[last - 1] == ' ') --last;
        lines += std::string(kIndent, ' ') + text.substr(start, last - start) + "\n";
        start = end;
        while (start < text.size() && text[start] == ' ') ++start;
    }
    return lines;
}

// One byte of --settings: two hex digits, or for the three effects the effect's name.
bool ParseSettingsByte(const std::string& text, size_t index, uint8_t& value) {
    // Hex is tried first for all five positions; a name is looked up only when the text is no hex
    // byte.
    if (ParseHexByte(text, value)) return true;
    // `index` is the position in the list and decides which names apply. The prompt row and the
    // font byte have no names and end in the false below.
    if (index == player::kEntryEffect) return authoring::EntryEffectCode(text, value);
    if (index == player::kOpeningEffect || index == player::kClosingEffect) {
        return authoring::LeaveEffectCode(text, value);
    }
    return false;
}

}  // namespace

bool ParseKeyList(const std::string& text, std::vector<ScheduledKey>& keys, std::string& error) {
    for (const std::string& item : Split(text, ',')) {
        const auto parts = Split(item, '@');
        ScheduledKey key{};
        // The part count is tested before parts[1] is touched; an item without "@" or with two of
        // them counts as having no time.
        const SecondsParse time =
            parts.size() == 2 ? ParseSeconds(parts[1], key.seconds) : SecondsParse::kNotANumber;
        if (parts.size() != 2 || !ParseHexByte(parts[0], key.code) ||
            time == SecondsParse::kNotANumber) {
            error = "--keys needs a list like 1C@2.5,9C@2.6 (hex scan code @ seconds), not '" +
                    text + "'";
            return false;
        }
        // Comes after the form check, so the scan code is known to be good and the message can
        // name the single item at fault rather than the whole list.
        if (time == SecondsParse::kTooLate) {
            error = PastTheLatestTime("--keys " + item);
            return false;
        }
        keys.push_back(key);
    }
    return true;
}

std::string UsageText() {
    // Built first because it goes between the two halves of the raw text below. The names come
    // from the authoring code, and HelpLines wraps them to the help's columns.
    const std::string effectNames =
        HelpLines("effects by name, e.g. white-flash,none,melt,17,01;") +
        HelpLines("opening and closing: " + authoring::LeaveEffectNames() + ";") +
        HelpLines("entry: " + authoring::EntryEffectNames());
    return R"(Usage: vgashow [OPTIONS]
       vgashow make [PARTS] -o NAME.show|NAME.EXE|--play   (see vgashow make --help)

Plays the built-in text-mode show on an emulated VGA PC: in a window when a display is
there, else in the terminal. Press Enter when the prompt bounces to end the show.

Watching:
  --window                 show it in a window (Alt+Enter fullscreen, F12 screenshot)
  --terminal [cells|pixels]
                           show it in this terminal: text cells, or pixels
  --headless               run without a screen (for recording, screenshots, traces)
  --fullscreen             start the window fullscreen
  --scale N                window or video scale factor
  --aspect 4:3|square      pixel aspect (default 4:3, as a CRT showed it)
  --no-sound               no audio output

Input (virtual seconds from power-on):
  --press-enter-at SECONDS press and release Enter then (or when the prompt begins)
  --keys LIST              scan codes at times, e.g. 1E@1.0,9E@1.1,1C@2.5,9C@2.6

Recording (headless):
  --record FILE            video: .mp4 (H.264+AAC), .mkv (lossless) through ffmpeg,
                           or .gif (50 frames a second, written by vgashow itself)
  --wav FILE               the sound of the run as WAV
  --screenshot-at SECONDS FILE.png
                           save the frame shown at that moment (repeatable)
  --frames DIR             every frame as a numbered PNG
  --ffmpeg PATH            the ffmpeg command to encode .mp4 and .mkv with
  --quiet                  no progress line

The show and the machine:
  --show FILE              play a show file (made by vgashow make, or a payload of
                           38,101 bytes) or a DOS program made by vgashow instead
  --export-payload FILE    write the built-in show payload and exit
  --export-exe FILE        write the DOS program VGASHOW.EXE, with the FM music driver
                           VGAFM.COM beside it, and exit
  --export-driver FILE     write the FM music driver VGAFM.COM and exit
  --export-html FILE       write the show as one self-contained web page and exit
  --settings A,B,C,D,E     preview other settings bytes (five hex bytes: opening,
                           entry and closing effect, prompt row, font enabled);
)" + effectNames +
           R"(  --profile 486|pentium|286
                           machine speed profile (default 486)
  --fm-interrupt 0xNN      vector of the resident FM driver, 0x80..0x8F (default 0x80)
  --no-fm-driver           boot without the FM music driver
  --opl nuked|fast         OPL2 emulation: accurate (default) or fast
  --trace FILE             write every program primitive as JSON lines
  --time-limit SECONDS     stop a run that has not ended by then (virtual time)

  --help                   this text
  --version                the version
  --licenses               the licence of the built-in character set

Exit status: the program's own exit code (0 after a normal show); 2 for a usage error;
3 when a run was stopped (window closed, time limit, interrupted).
)";
}

// Fills an Options from argv[1] on. A later option replaces an earlier one of the same kind, while
// --keys and --screenshot-at collect. Options that exclude each other are not compared here;
// callers settle that by the order in which they look at them.
std::optional<Options> ParseOptions(int argc, char** argv, std::string& error) {
    Options o;
    // Returns the word after the flag and moves the caller's `i` onto it, so the loop does not
    // read it as an option; null with `error` set when the flag is the last word.
    auto need = [&](int& i, const std::string& flag) -> const char* {
        if (i + 1 >= argc) {
            error = flag + " needs a value";
            return nullptr;
        }
        return argv[++i];
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = nullptr;
        if (arg == "--help" || arg == "-h") {
            // Parsing goes on after --help, so a faulty option later on the line is still reported
            // as an error.
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "--window") {
            o.frontend = FrontendKind::kWindow;
        } else if (arg == "--headless") {
            o.frontend = FrontendKind::kHeadless;
        } else if (arg == "--terminal") {
            o.frontend = FrontendKind::kTerminal;
            // The mode is optional, so the next word is consumed only when it is one of the two.
            // Another word without a dash is reported here as a mistyped mode; a word with a dash
            // is left for the loop as the next option.
            if (i + 1 < argc && (std::string(argv[i + 1]) == "cells" || std::string(argv[i + 1]) == "pixels")) {
                o.terminalMode = std::string(argv[++i]) == "pixels" ? TerminalMode::kPixels : TerminalMode::kCells;
            } else if (i + 1 < argc && argv[i + 1][0] != '-') {
                error = "--terminal is followed by cells or pixels, not '" +
                        std::string(argv[i + 1]) + "'";
                return std::nullopt;
            }
        } else if (arg == "--fullscreen") {
            o.fullscreen = true;
        } else if (arg == "--no-sound") {
            o.sound = false;
        } else if (arg == "--no-fm-driver") {
            o.fmDriver = false;
        } else if (arg == "--quiet") {
            o.quiet = true;
        } else if (arg == "--press-enter-at") {
            if (!(value = need(i, arg))) return std::nullopt;
            double s = 0;
            if (!ParseFlagSeconds(arg, value, s, error)) return std::nullopt;
            // Stored as an optional, so a press at 0 seconds differs from no press at all.
            o.pressEnterAt = s;
        } else if (arg == "--keys") {
            if (!(value = need(i, arg))) return std::nullopt;
            if (!ParseKeyList(value, o.keys, error)) return std::nullopt;
        } else if (arg == "--trace") {
            if (!(value = need(i, arg))) return std::nullopt;
            o.traceFile = value;
        } else if (arg == "--time-limit") {
            if (!(value = need(i, arg))) return std::nullopt;
            double s = 0;
            if (!ParseFlagSeconds(arg, value, s, error)) return std::nullopt;
            // A limit of zero would end a run before it began, so it is refused although
            // ParseFlagSeconds takes it.
            if (s == 0) {
                error = "--time-limit needs a positive number of seconds";
                return std::nullopt;
            }
            o.timeLimit = s;
        } else if (arg == "--profile") {
            if (!(value = need(i, arg))) return std::nullopt;
            o.profile = value;
        } else if (arg == "--settings") {
            if (!(value = need(i, arg))) return std::nullopt;
            const auto parts = Split(value, ',');
            std::array<uint8_t, 5> bytes{};
            bool ok = parts.size() == 5;
            // `ok` starts as the test for five parts, so the loop never reads beyond the list, and
            // it stops at the first bad part. "white-flash,none,melt,17,01" looks up three names
            // and reads two hex bytes, 23 and 1.
            for (size_t k = 0; ok && k < 5; ++k) ok = ParseSettingsByte(parts[k], k, bytes[k]);
            if (!ok) {
                error =
                    "--settings needs five hex bytes like 03,03,02,17,01, the effects also by "
                    "name: opening and closing " +
                    authoring::LeaveEffectNames() + ", entry " + authoring::EntryEffectNames();
                return std::nullopt;
            }
            o.settings = bytes;
        } else if (arg == "--show") {
            if (!(value = need(i, arg))) return std::nullopt;
            o.showFile = value;
        } else if (arg == "--export-payload") {
            if (!(value = need(i, arg))) return std::nullopt;
            o.exportPayload = value;
        } else if (arg == "--export-exe") {
            if (!(value = need(i, arg))) return std::nullopt;
            o.exportExe = value;
        } else if (arg == "--export-driver") {
            if (!(value = need(i, arg))) return std::nullopt;
            o.exportDriver = value;
        } else if (arg == "--export-html") {
            if (!(value = need(i, arg))) return std::nullopt;
            o.exportHtml = value;
        } else if (arg == "--fm-interrupt") {
            if (!(value = need(i, arg))) return std::nullopt;
            uint8_t n = 0;
            // The value is always read as hex, so "80" and "0x80" name the same vector. Anything
            // outside 80h..8Fh is refused.
            if (!ParseHexByte(value, n) || n < 0x80 || n > 0x8F) {
                error = "--fm-interrupt needs a vector from 0x80 to 0x8F";
                return std::nullopt;
            }
            o.fmInterrupt = n;
        } else if (arg == "--opl") {
            if (!(value = need(i, arg))) return std::nullopt;
            o.opl = value;
            if (o.opl != "nuked" && o.opl != "fast") {
                error = "--opl is nuked or fast";
                return std::nullopt;
            }
        } else if (arg == "--wav") {
            if (!(value = need(i, arg))) return std::nullopt;
            o.wavFile = value;
        } else if (arg == "--record") {
            if (!(value = need(i, arg))) return std::nullopt;
            o.recordFile = value;
        } else if (arg == "--ffmpeg") {
            if (!(value = need(i, arg))) return std::nullopt;
            o.ffmpeg = value;
        } else if (arg == "--scale") {
            if (!(value = need(i, arg))) return std::nullopt;
            char* end = nullptr;
            const long n = std::strtol(value, &end, 10);
            // Empty text gives 0 and an over-long number is clamped to the limit of long, so the
            // range test catches both.
            if (end == nullptr || *end != 0 || n < 1 || n > 8) {
                error = "--scale needs a whole number from 1 to 8";
                return std::nullopt;
            }
            o.scale = static_cast<int>(n);
        } else if (arg == "--aspect") {
            if (!(value = need(i, arg))) return std::nullopt;
            const std::string a = value;
            if (a != "4:3" && a != "square") {
                error = "--aspect is 4:3 or square";
                return std::nullopt;
            }
            o.squarePixels = a == "square";
        } else if (arg == "--screenshot-at") {
            // Takes two words, so `need` does not fit; both must be there before either is read,
            // and `i` is moved past them only after the time has parsed.
            if (i + 2 >= argc) {
                error = "--screenshot-at needs SECONDS and FILE.png";
                return std::nullopt;
            }
            Screenshot shot{};
            if (!ParseFlagSeconds(arg, argv[i + 1], shot.seconds, error)) return std::nullopt;
            shot.file = argv[i + 2];
            i += 2;
            // Kept in the order given, not sorted by time.
            o.screenshots.push_back(shot);
        } else if (arg == "--frames") {
            if (!(value = need(i, arg))) return std::nullopt;
            o.framesDir = value;
        } else if (arg.empty() || arg[0] != '-') {
            error = "unexpected argument '" + arg + "' (see vgashow --help)";
            return std::nullopt;
        } else {
            error = "unknown option '" + arg + "' (see vgashow --help)";
            return std::nullopt;
        }
    }
    // Checked once after the loop, against the machine's own list of profiles, so the default and
    // a name from --profile go through the same test.
    if (machine::FindProfile(o.profile) == nullptr) {
        error = "--profile is 486, pentium or 286";
        return std::nullopt;
    }
    return o;
}

}  // namespace host
