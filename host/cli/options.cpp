/*
 * Reads the command line of vgashow into an Options value, driven by a constant table with one row
 * an option. ParseOptions looks each word up in the table, has its values collected and checked
 * against the row's arity and choices, and then calls the row's setter, which converts them and
 * stores the result. The same rows give the usage text, so a new option needs a row and, when
 * storing the value is not enough, a setter. Setters run in command-line order and parsing ends at
 * the first error, which is passed back as text and not printed here.
 */
#include "host/cli/options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "authoring/settings.h"
#include "machine/run/profile.h"
#include "pc/fm_driver_calls.h"
#include "player/show/payload.h"

namespace host {

namespace {

// A time that is too late is kept apart from text that is no time, so that each gets its own
// message.
enum class SecondsParse { kOk, kNotANumber, kTooLate };

// Reads the whole text as a time from 0 up to and including kMaxVirtualSeconds. `value` may be
// written even when the result is not kOk, so callers must look at the result before they use it.
SecondsParse ParseSeconds(const std::string& text, double& value) {
    if (text.empty()) return SecondsParse::kNotANumber;
    char* end = nullptr;
    // strtod reports a number out of range only through errno and does not clear it on success, so
    // an older error would otherwise refuse a good number.
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    // `*end` must be the terminating zero, which refuses "2.5s" and "abc". strtod also accepts
    // "inf" and "nan", hence the test for a finite value; 1e999 is caught by errno.
    if (errno != 0 || end == nullptr || *end != 0 || !std::isfinite(value) || value < 0)
        return SecondsParse::kNotANumber;
    return value > kMaxVirtualSeconds ? SecondsParse::kTooLate : SecondsParse::kOk;
}

std::string PastTheLatestTime(const std::string& what) {
    // The cast to int drops the six decimals that std::to_string prints for a double.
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
    return false;
}

// Takes one or two hex digits with or without "0x": "1C" and "0x1C" both give 28. `value` is left
// alone on failure, which lets ParseSettingsByte go on to try the text as a name.
bool ParseHexByte(const std::string& text, uint8_t& value) {
    std::string digits = text;
    // The prefix comes off only when something follows it. A bare "0x" is kept, and strtol then
    // stops at the "x", so it is refused.
    if (digits.size() > 2 && (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0)) {
        digits = digits.substr(2);
    }
    // The limit of two digits refuses "011" and keeps strtol far from overflow.
    if (digits.empty() || digits.size() > 2) return false;
    char* end = nullptr;
    const long v = std::strtol(digits.c_str(), &end, 16);
    // strtol takes a sign as well, so "-1" gets this far and is refused for being below 0.
    if (end == nullptr || *end != 0 || v < 0 || v > 255) return false;
    value = static_cast<uint8_t>(v);
    return true;
}

// Keeps empty parts, so n separators always give n + 1 parts and empty text gives one empty part.
// The callers count on this: a trailing comma in --keys leaves an empty item that is refused, and
// a missing byte of --settings still holds its place.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        parts.push_back(
            text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return parts;
}

// One byte of --settings: two hex digits, or for the three effects the effect's name.
bool ParseSettingsByte(const std::string& text, size_t index, uint8_t& value) {
    // Hex comes first, so an effect's name that was itself one or two hex digits would be read as
    // a number.
    if (ParseHexByte(text, value)) return true;
    // The index picks the list of names, as entry effects have codes of their own, apart from
    // those for opening and closing. The remaining two bytes have no names and must be hex.
    if (index == player::kEntryEffect) return authoring::EntryEffectCode(text, value);
    if (index == player::kOpeningEffect || index == player::kClosingEffect) {
        return authoring::LeaveEffectCode(text, value);
    }
    return false;
}

}  // namespace

// Adds the keys of a list to `keys` without clearing it, so a second --keys extends the first.
// They stay in the order given and are not sorted by time. When an item is refused, the keys
// before it have already been added, so a caller must drop the result on failure. Empty text is
// one empty item and fails.
bool ParseKeyList(const std::string& text, std::vector<ScheduledKey>& keys, std::string& error) {
    for (const std::string& item : Split(text, ',')) {
        const auto parts = Split(item, '@');
        ScheduledKey key{};
        const SecondsParse time =
            parts.size() == 2 ? ParseSeconds(parts[1], key.seconds) : SecondsParse::kNotANumber;
        // The form of the item is judged before its lateness, so a bad scan code with a huge time
        // gets the message about the form. That message quotes the whole list, while the one about
        // lateness names only the item.
        if (parts.size() != 2 || !ParseHexByte(parts[0], key.code) ||
            time == SecondsParse::kNotANumber) {
            error = "--keys needs a list like 1C@2.5,9C@2.6 (hex scan code @ seconds), not '" +
                    text + "'";
            return false;
        }
        if (time == SecondsParse::kTooLate) {
            error = PastTheLatestTime("--keys " + item);
            return false;
        }
        keys.push_back(key);
    }
    return true;
}

namespace {

// Setters of the rows below whose values need more than storing.

bool SetTerminal(Options& o, OptionValues v, std::string& error) {
    // The option alone already chooses the terminal. Without a value terminalMode stays as it was,
    // so "--terminal=pixels --terminal" still draws pixels.
    o.frontend = FrontendKind::kTerminal;
    if (v.empty()) return true;
    // TakeOptionValues compares choices only for options of exactly one value. This one may go
    // without, so its word has to be checked here, and the two words must match the choices in the
    // row.
    if (v[0] != "cells" && v[0] != "pixels") {
        error = "--terminal is followed by cells or pixels, not '" + v[0] + "'";
        return false;
    }
    o.terminalMode = v[0] == "pixels" ? TerminalMode::kPixels : TerminalMode::kCells;
    return true;
}

bool SetScale(Options& o, OptionValues v, std::string& error) {
    char* end = nullptr;
    const long n = std::strtol(v[0].c_str(), &end, 10);
    // `*end` refuses "2x" and "2.5", where strtol stops early. A number too large for long comes
    // back as the largest long and so fails the upper limit.
    if (v[0].empty() || end == nullptr || *end != 0 || n < 1 || n > 8) {
        error = "--scale needs a whole number from 1 to 8";
        return false;
    }
    o.scale = static_cast<int>(n);
    return true;
}

// The value has been checked against the row's choices before the setter runs, so anything but
// "square" is 4:3. Giving 4:3 after square sets it back.
bool SetAspect(Options& o, OptionValues v, std::string&) {
    o.squarePixels = v[0] == "square";
    return true;
}

bool SetPressEnterAt(Options& o, OptionValues v, std::string& error) {
    // Parsed into a local first, so the option's member changes only when the time is good.
    double s = 0;
    if (!ParseFlagSeconds("--press-enter-at", v[0], s, error)) return false;
    o.pressEnterAt = s;
    return true;
}

bool SetKeys(Options& o, OptionValues v, std::string& error) {
    return ParseKeyList(v[0], o.keys, error);
}

// Both values are present, as the row asks for two. Each use adds one more entry, in command-line
// order and not by time, and only after its time has been accepted.
bool SetScreenshot(Options& o, OptionValues v, std::string& error) {
    Screenshot shot{};
    if (!ParseFlagSeconds("--screenshot-at", v[0], shot.seconds, error)) return false;
    shot.file = v[1];
    o.screenshots.push_back(shot);
    return true;
}

// Takes five bytes or nothing: they are gathered in a local array and stored only when all are
// good. "03,03,02,17,01" gives 3, 3, 2, 23 and 1, as the prompt row is hex like the rest.
bool SetSettings(Options& o, OptionValues v, std::string& error) {
    const auto parts = Split(v[0], ',');
    std::array<uint8_t, 5> bytes{};
    bool ok = parts.size() == 5;
    // `ok` guards the loop in two ways: parts[k] is read only when there are exactly five parts,
    // and the first bad part ends the loop.
    for (size_t k = 0; ok && k < 5; ++k) ok = ParseSettingsByte(parts[k], k, bytes[k]);
    if (!ok) {
        error =
            "--settings needs five hex bytes like 03,03,02,17,01, the effects also by name: "
            "opening and closing " +
            authoring::LeaveEffectNames() + ", entry " + authoring::EntryEffectNames();
        return false;
    }
    o.settings = bytes;
    return true;
}

bool SetProfile(Options& o, OptionValues v, std::string& error) {
    // The word is one of the row's choices by now, but those are only text. This lookup catches a
    // choice added to the row without a machine profile of that name.
    if (machine::FindProfile(v[0]) == nullptr) {
        error = "--profile '" + v[0] + "' is listed but not built in";
        return false;
    }
    o.profile = v[0];
    return true;
}

bool SetFmInterrupt(Options& o, OptionValues v, std::string& error) {
    uint8_t n = 0;
    // The vector is read as hex with or without the prefix, so "80" means 0x80 and not decimal 80.
    // The message and the row's help spell the range out, so they must change together with the
    // two constants.
    if (!ParseHexByte(v[0], n) || n < pc::kFirstFmDriverVector || n > pc::kLastFmDriverVector) {
        error = "--fm-interrupt needs a vector from 0x80 to 0x8F";
        return false;
    }
    o.fmInterrupt = n;
    return true;
}

bool SetCharacterSet(Options& o, OptionValues v, std::string&) {
    // "vga" is the only other word that gets here, and it sets the flag back to false.
    o.terminusCharacterSet = v[0] == "terminus";
    return true;
}

bool SetOpl(Options& o, OptionValues v, std::string&) {
    o.opl = v[0];
    return true;
}

bool SetTimeLimit(Options& o, OptionValues v, std::string& error) {
    double s = 0;
    if (!ParseFlagSeconds("--time-limit", v[0], s, error)) return false;
    // Zero passes as a time, since a key or a screenshot may be due at 0, but a limit of 0 is
    // refused here.
    if (s == 0) {
        error = "--time-limit needs a positive number of seconds";
        return false;
    }
    o.timeLimit = s;
    return true;
}

// The section headings. OptionHelp starts a new heading whenever the text differs from the row
// before, so rows that share one of these must stay next to each other in the table.
constexpr const char* kWatching = "Watching";
constexpr const char* kInput = "Input (virtual seconds from power-on)";
constexpr const char* kRecording = "Recording (headless)";
constexpr const char* kShowAndMachine = "The show and the machine";

using Row = OptionRow<Options>;
using enum Arity;
using enum ValueKind;

// Rows appear in help in this order. The fields must be named in the order OptionRow declares
// them, and those left out keep its defaults. Each row needs `set`, as ParseOptions calls it
// without a test, and its arity must cover the values the setter reads: SetText uses values[0],
// SetScreenshot also values[1]. The first row that matches a word wins, so a name or alias used
// twice would hide the later row. The rows without a section come last, set off by a blank line.
constexpr Row kOptions[] = {
    {.name = "--window",
     .section = kWatching,
     .help = "show it in a window (Alt+Enter fullscreen, F12 screenshot)",
     .manual = "Alt+Enter toggles fullscreen; F12 saves the emulated 720x400 frame as a PNG in "
               "the current folder.",
     .set = SetTo<&Options::frontend, FrontendKind::kWindow>},
    {.name = "--terminal",
     .arity = kOptional,
     .choices = "cells|pixels",
     .section = kWatching,
     .help = "show it in this terminal: text cells, or pixels",
     .manual = "cells (the default) draws the text as characters, in truecolour when COLORTERM "
               "says so, else in 256 colours; the glyphs the show drew itself as the block, "
               "half-block or sextant symbols nearest in shape. pixels draws the picture "
               "itself. Ctrl-C stops the run and gives the terminal back.",
     .set = SetTerminal},
    {.name = "--headless",
     .section = kWatching,
     .help = "run without a screen (for recording, screenshots, traces)",
     .manual = "A headless run needs something that ends it: --press-enter-at, --keys or "
               "--time-limit; it runs as fast as the host allows.",
     .set = SetTo<&Options::frontend, FrontendKind::kHeadless>},
    {.name = "--fullscreen",
     .section = kWatching,
     .help = "start the window fullscreen",
     .set = SetTo<&Options::fullscreen, true>},
    {.name = "--scale",
     .arity = kOne,
     .values = "N",
     .section = kWatching,
     .help = "window or video scale factor",
     .manual = "A whole number from 1 to 8.",
     .set = SetScale},
    {.name = "--aspect",
     .arity = kOne,
     .choices = "4:3|square",
     .section = kWatching,
     .help = "pixel aspect (default 4:3, as a CRT showed it)",
     .set = SetAspect},
    {.name = "--no-sound",
     .section = kWatching,
     .help = "no audio output",
     .set = SetTo<&Options::sound, false>},

    {.name = "--press-enter-at",
     .arity = kOne,
     .values = "SECONDS",
     .section = kInput,
     .help = "press and release Enter then (or when the prompt begins)",
     .manual = "When the prompt begins later than that, Enter is pressed when it begins: the "
               "show empties the keyboard and closes its line before the prompt, so an earlier "
               "Enter could never end it.",
     .set = SetPressEnterAt},
    {.name = "--keys",
     .arity = kOne,
     .values = "LIST",
     .section = kInput,
     .help = "scan codes at times, e.g. 1E@1.0,9E@1.1,1C@2.5,9C@2.6",
     .manual = "Each item is a hexadecimal set-1 scan code, \"@\" and a time; the keys arrive "
               "at exactly those times. An Enter among them that came before the prompt is "
               "reported as lost when the run is stopped.",
     .set = SetKeys},

    {.name = "--record",
     .arity = kOne,
     .values = "FILE",
     .kind = kFile,
     .section = kRecording,
     .help = "video: .mp4 (H.264+AAC), .mkv (lossless) through ffmpeg, or .gif (50 frames a "
             "second, written by vgashow itself)",
     .manual = "A recording is made of a headless run; without --press-enter-at or --keys, "
               "Enter is pressed 8 seconds after the prompt begins.",
     .set = SetText<&Options::recordFile>},
    {.name = "--wav",
     .arity = kOne,
     .values = "FILE",
     .kind = kFile,
     .section = kRecording,
     .help = "the sound of the run as WAV",
     .manual = "A WAV streamed into a pipe gives the largest size in its header, as streamed "
               "WAV does.",
     .set = SetText<&Options::wavFile>},
    {.name = "--screenshot-at",
     .arity = kTwo,
     .values = "SECONDS FILE.png",
     .kind = kFile,
     .repeatable = true,
     .section = kRecording,
     .help = "save the frame shown at that moment",
     .set = SetScreenshot},
    {.name = "--frames",
     .arity = kOne,
     .values = "DIR",
     .kind = kDirectory,
     .section = kRecording,
     .help = "every frame as a numbered PNG",
     .set = SetText<&Options::framesDir>},
    {.name = "--ffmpeg",
     .arity = kOne,
     .values = "PATH",
     .kind = kCommand,
     .section = kRecording,
     .help = "the ffmpeg command to encode .mp4 and .mkv with",
     .manual = "Without it, ffmpeg is looked up on PATH, and an MP4 or MKV at the machine's own "
               "pixels is written inside vgashow by FFmpeg's libraries (libavformat, "
               "libavcodec, libswresample) where they are installed, by ffmpeg where not. "
               "A command named here always writes the file itself.",
     .set = SetText<&Options::ffmpeg>},
    {.name = "--quiet",
     .section = kRecording,
     .help = "no progress line",
     .set = SetTo<&Options::quiet, true>},

    {.name = "--show",
     .arity = kOne,
     .values = "FILE",
     .kind = kFile,
     .section = kShowAndMachine,
     .help = "play a show file (made by vgashow make, or a payload of 38,101 bytes) or a DOS "
             "program made by vgashow instead",
     .manual = "The file may be any stream: a pipe, a FIFO, --show <(...). A show file is a "
               "payload of 38,101 bytes, followed by its closing line when vgashow make wrote "
               "it.",
     .set = SetText<&Options::showFile>,
     .notInMake = "make makes the show from its parts"},
    {.name = "--export-payload",
     .arity = kOne,
     .values = "FILE",
     .kind = kFile,
     .section = kShowAndMachine,
     .help = "write the built-in show payload and exit",
     .set = SetText<&Options::exportPayload>,
     .notInMake = "write the show file with -o NAME.show"},
    {.name = "--export-exe",
     .arity = kOne,
     .values = "FILE",
     .kind = kFile,
     .section = kShowAndMachine,
     .help = "write the DOS program VGASHOW.EXE, with the FM music driver VGAFM.COM beside it, "
             "and exit",
     .manual = "On DOS, run VGAFM once (it stays resident on the first free interrupt of "
               "80h-8Fh, /I:n picks one; VGAFM /U unloads it), then VGASHOW: the show plays its "
               "music on an OPL2 at 388h.",
     .set = SetText<&Options::exportExe>,
     .notInMake = "write the DOS program with -o NAME.EXE"},
    {.name = "--export-driver",
     .arity = kOne,
     .values = "FILE",
     .kind = kFile,
     .section = kShowAndMachine,
     .help = "write the FM music driver VGAFM.COM and exit",
     .set = SetText<&Options::exportDriver>,
     .notInMake = "-o NAME.EXE writes the driver beside the program"},
    {.name = "--export-html",
     .arity = kOne,
     .values = "FILE",
     .kind = kFile,
     .section = kShowAndMachine,
     .help = "write the show as one self-contained web page and exit",
     .manual = "The page holds the machine (as --profile, --opl and the FM driver options "
               "choose it) and the player as WebAssembly with the show inside, titled by the "
               "show file's name; nothing is fetched. In a browser, Enter, a click or a tap ends "
               "the prompt, Alt+Enter goes fullscreen, and sound starts with the first click or "
               "key.",
     .set = SetText<&Options::exportHtml>,
     .notInMake = "write the web page with -o NAME.html"},
    {.name = "--export-maker",
     .arity = kOne,
     .values = "FILE",
     .kind = kFile,
     .section = kShowAndMachine,
     .help = "write the maker page, vgashow make in a browser, and exit",
     .manual = "One self-contained page that makes shows as vgashow make does, from the same "
               "code built as WebAssembly: pick or drop a picture, a font and music, name the "
               "settings, and it shows make's summary, plays the show at once and offers the "
               "show file, the DOS release as a ZIP and the show's own web page as downloads; "
               "nothing is fetched.",
     .set = SetText<&Options::exportMaker>,
     .notInMake = "it makes no show"},
    {.name = "--settings",
     .arity = kOne,
     .values = "A,B,C,D,E",
     .items = "{leave-effects},{entry-effects},{leave-effects},,",
     .section = kShowAndMachine,
     .help = "preview other settings bytes (five hex bytes: opening, entry and closing effect, "
             "prompt row, font enabled);\neffects by name, e.g. white-flash,none,melt,17,01;\n"
             "opening and closing: {leave-effects};\nentry: {entry-effects}",
     .manual = "Opening and closing: 1 melt, 2 fade out, 3 scroll off, 4 slide down, 5 squash, "
               "6 white flash, 0 none; entry: 1 fade in, 2 scroll in, 3 stretch, 0 none "
               "(nothing drawn); the prompt row in hex; the character set on (1) or off. The "
               "built-in show is 03,03,02,17,01, that is scroll-off,stretch,fade-out,17,01. "
               "Combine with --screenshot-at to catch an effect mid-way.",
     .set = SetSettings,
     .notInMake = "give the settings as --opening, --entry, --closing-effect, --prompt-row and "
                  "--font-enabled"},
    {.name = "--profile",
     .arity = kOne,
     .choices = "486|pentium|286",
     .section = kShowAndMachine,
     .help = "machine speed profile (default 486)",
     .manual = "How fast the emulated machine is: a 486 at 33 MHz, a Pentium at 100 MHz, or a "
               "286.",
     .set = SetProfile},
    {.name = "--fm-interrupt",
     .arity = kOne,
     .values = "0xNN",
     .section = kShowAndMachine,
     .help = "vector of the resident FM driver, 0x80..0x8F (default 0x80)",
     .set = SetFmInterrupt},
    {.name = "--no-fm-driver",
     .section = kShowAndMachine,
     .help = "boot without the FM music driver",
     .set = SetTo<&Options::fmDriver, false>},
    {.name = "--opl",
     .arity = kOne,
     .choices = "nuked|fast",
     .section = kShowAndMachine,
     .help = "OPL2 emulation: accurate (default) or fast",
     .set = SetOpl},
    {.name = "--character-set",
     .arity = kOne,
     .choices = "vga|terminus",
     .section = kShowAndMachine,
     .help = "the card's own character set: the IBM VGA font (default), or Terminus",
     .manual = "It draws the DOS screen and every show that loads no font of its own.",
     .set = SetCharacterSet},
    {.name = "--trace",
     .arity = kOne,
     .values = "FILE",
     .kind = kFile,
     .section = kShowAndMachine,
     .help = "write every program primitive as JSON lines",
     .manual = "Every interrupt, port access and memory write of the program, one JSON object "
               "a line: t (virtual seconds), frame, kind (int, in, out, mem), and the registers "
               "in and out.",
     .set = SetText<&Options::traceFile>},
    {.name = "--time-limit",
     .arity = kOne,
     .values = "SECONDS",
     .section = kShowAndMachine,
     .help = "stop a run that has not ended by then (virtual time)",
     .set = SetTimeLimit},

    {.name = "--help",
     .alias = "-h",
     .help = "this text",
     .set = SetTo<&Options::help, true>,
     .notInMake = "vgashow make --help"},
    {.name = "--version",
     .help = "the version and the source revision it was built from",
     .set = SetTo<&Options::version, true>,
     .notInMake = "run vgashow --version"},
    {.name = "--licenses",
     .help = "the notices and licences of every part vgashow carries and links",
     .set = SetTo<&Options::licenses, true>,
     .notInMake = "run vgashow --licenses"},
};

}  // namespace

// The table is a constant that lasts as long as the program, so the span and pointers to its rows
// stay valid, including the one FindOption returns.
std::span<const OptionRow<Options>> OptionTable() {
    return kOptions;
}

// Succeeds only when the whole text has left the stream's buffer. Empty text succeeds too, unless
// the flush fails or the stream already has its error flag set.
bool WriteStandardOutput(const std::string& text, std::string& error) {
    // Cleared so that the message cannot name an error left by an earlier call.
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // fwrite may only fill the buffer, so a full disk or a closed pipe can first show up in the
    // flush. The flush stands first in the condition and therefore runs even after a short write.
    // ferror also reports a failure of earlier output to the stream.
    if (std::fflush(stdout) == 0 && written && !std::ferror(stdout)) return true;
    error = std::string("cannot write to standard output: ") +
            (errno != 0 ? std::strerror(errno) : "write error");
    return false;
}

// The blank lines between the parts are added by hand, because HelpLines drops empty paragraphs.
// The prose uses indent 0 and so fills up to 80 columns, while the options keep their two columns.
std::string UsageText() {
    return "Usage: vgashow [OPTIONS]\n"
           "       vgashow make [PARTS] -o NAME.show|NAME.EXE|--play\n"
           "       vgashow make --help\n"
           "\n" +
           HelpLines(
               "Plays the built-in text-mode show on an emulated VGA PC: in a window when a "
               "display is there, else in the terminal. Press Enter when the prompt "
               "bounces to end the show.",
               0) +
           "\n" + OptionHelp(WordsOf(OptionTable())) + "\n" +
           HelpLines(
               "Exit status: the program's own exit code (0 after a normal show); 2 for a "
               "usage error; 3 when a run was stopped (window closed, time limit, "
               "interrupted).",
               0);
}

// Options are applied from left to right, so for a plain setting the last one given wins, while
// keys and screenshots add up. With "--scale 2 --screenshot-at=2.5 a.png", the first option takes
// argv[2] and leaves i at 2, the second starts at 3 and takes argv[4], and the loop ends at argc,
// 5. Nothing is returned when a word fails, so no half-filled Options gets out. Whether the
// options fit together is not checked here.
std::optional<Options> ParseOptions(int argc, char** argv, std::string& error) {
    Options o;
    std::vector<std::string> values;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const OptionWord word = SplitOptionWord(arg);
        // The lookup uses the name without its value, so "--scale=2" and "--scale 2" find the same
        // row.
        const Row* row = FindOption(OptionTable(), word.name);
        if (row == nullptr) {
            // The message quotes the word as typed, with its "=value". An empty word counts as an
            // argument, a lone "-" as an option.
            error = (arg.empty() || arg[0] != '-' ? "unexpected argument '" : "unknown option '") +
                    arg + "' (see vgashow --help)";
            return std::nullopt;
        }
        // The order matters: the setters index their values without a check, relying on the count
        // and choices tested just before. --help and --version only set a flag, so a bad option
        // after them is still an error.
        if (!TakeOptionValues(*row, word, argc, argv, i, values, error) ||
            !row->set(o, values, error))
            return std::nullopt;
    }
    return o;
}

}  // namespace host
