// The terminal view: the show in the terminal it was started from, either as text cells (each
// character of the displayed rows drawn as the Unicode character of its code page 437 glyph, in
// its colours) or as pixels through libchafa, so scan-line effects show too. The terminal is
// put in raw mode on the alternate screen with the cursor hidden, and given back on every way
// out: the normal end, Ctrl-C, SIGTERM or SIGHUP, an error, and a crash.
#include "host/terminal.h"

#include <chafa.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/frontend.h"
#include "host/frontend_keys.h"

namespace host {

namespace {

// Indexed by character code. Codes below 20h map to their glyphs, not to control characters that
// would disturb the terminal, and every value fits the three-byte limit of AppendUtf8.
constexpr char16_t kCp437[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00h
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08h
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10h
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18h
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20h
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28h
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30h
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38h
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40h
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48h
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50h
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58h
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60h
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68h
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70h
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78h
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80h
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88h
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90h
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98h
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0h
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8h
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0h
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8h
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0h
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8h
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0h
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8h
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0h
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8h
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0h
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8h
};

// --- Giving the terminal back. ---

struct termios gSavedTermios;
// Set while there is something to restore. RestoreTerminal clears it with an exchange, so of its
// several callers only the first acts.
std::atomic<bool> gTerminalTaken{false};
// The handlers only set these two flags; the loop in RunTerminal reads them and does the work.
volatile sig_atomic_t gStopSignal = 0;
volatile sig_atomic_t gResized = 0;
// Switches to the alternate screen, hides the cursor and clears; kLeaveView resets the colours,
// shows the cursor and switches back.
constexpr char kEnterView[] = "\x1b[?1049h\x1b[?25l\x1b[2J";
constexpr char kLeaveView[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

// While the view owns the terminal, whatever is written to standard error (our own messages,
// and the chatter of libraries such as the sound system's) would land in the picture and be
// lost with the alternate screen. It is held in an unlinked file and shown after the view.
int gSavedStderr = -1;
// Set together with gSavedStderr, and only once the redirection is in place; both are -1
// otherwise.
int gHeldStderr = -1;

// Standard error that goes to a file or pipe cannot spoil the picture and is left alone. If a step
// fails, messages keep going to the terminal and the view runs all the same.
void HoldStderr() {
    if (!isatty(STDERR_FILENO)) return;
    std::FILE* held = std::tmpfile();
    if (held == nullptr) return;
    // The duplicate keeps the temporary file open after fclose; a plain descriptor is also what
    // ReleaseStderr needs, since stdio is not allowed in a signal handler.
    const int heldFd = dup(fileno(held));
    std::fclose(held);
    const int saved = dup(STDERR_FILENO);
    if (heldFd < 0 || saved < 0 || dup2(heldFd, STDERR_FILENO) < 0) {
        if (heldFd >= 0) close(heldFd);
        if (saved >= 0) close(saved);
        return;
    }
    gHeldStderr = heldFd;
    gSavedStderr = saved;
}

// Async-signal-safe: only dup2, lseek, read, write and close.
void ReleaseStderr() {
    if (gSavedStderr < 0) return;
    // Standard error points at the terminal again before the copying starts, so the held text is
    // written there and not back into the file.
    dup2(gSavedStderr, STDERR_FILENO);
    close(gSavedStderr);
    gSavedStderr = -1;
    // The duplicated descriptors share one file offset, which stands at the end of the held text.
    lseek(gHeldStderr, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = read(gHeldStderr, buffer, sizeof buffer)) > 0) {
        ssize_t ignored = write(STDERR_FILENO, buffer, static_cast<size_t>(n));
        (void)ignored;
    }
    close(gHeldStderr);
    gHeldStderr = -1;
}

// Async-signal-safe: only write(2), tcsetattr(3) and ReleaseStderr.
void RestoreTerminal() {
    if (!gTerminalTaken.exchange(false)) return;
    ssize_t ignored = write(STDOUT_FILENO, kLeaveView, sizeof kLeaveView - 1);
    (void)ignored;
    // TCSAFLUSH also discards unread input, so keys typed during the show do not reach the shell.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &gSavedTermios);
    // Comes after the switch back from the alternate screen, so the held messages stay visible.
    ReleaseStderr();
}

void OnStopSignal(int signal) {
    gStopSignal = signal;
}
void OnResize(int) {
    gResized = 1;
}
void OnCrash(int number) {
    RestoreTerminal();
    ::signal(number, SIG_DFL);
    // With the default action back in place, the process still ends by the original signal and its
    // parent sees the true cause.
    raise(number);
}

// Owns the terminal for the length of the view. The state itself is global, because signal and
// exit handlers must reach it without an object.
class TerminalSession {
  public:
    // The order matters: the old settings are saved before anything can restore them, and the
    // handlers are in place before the terminal changes. Failure is reported only while nothing
    // has been changed.
    bool Take(std::string& error) {
        if (tcgetattr(STDIN_FILENO, &gSavedTermios) != 0) {
            error = "standard input is not a terminal";
            return false;
        }
        struct termios raw = gSavedTermios;
        // Keys one by one, unechoed; Ctrl-C still raises SIGINT, output still maps line ends.
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
        // Without these translations Enter arrives as a carriage return, and Ctrl-S and Ctrl-Q
        // arrive as keys instead of halting the output.
        raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR));
        // With both at zero a read returns at once, even when no key is waiting.
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        // Covers an exit() from elsewhere, which would not run the destructor of a local
        // TerminalSession.
        std::atexit(RestoreTerminal);
        struct sigaction stop {};
        stop.sa_handler = OnStopSignal;
        for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &stop, nullptr);
        struct sigaction resize {};
        resize.sa_handler = OnResize;
        sigaction(SIGWINCH, &resize, nullptr);
        for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(s, OnCrash);
        std::fflush(stderr);
        HoldStderr();
        // Set before the first change, so that a crash between here and the end of Take still
        // restores everything.
        gTerminalTaken = true;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
        Write(kEnterView);
        return true;
    }
    ~TerminalSession() { RestoreTerminal(); }
    // A terminal may accept only part of a large picture, so the rest is offered again. Any error
    // but an interruption drops the remaining text without a report.
    static void Write(const std::string& text) {
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                return;
            }
            done += static_cast<size_t>(n);
        }
    }
};

// A failed query or a reported size of zero gives 80 x 25, so the callers never see an empty
// screen.
void TerminalSize(int& columns, int& rows) {
    struct winsize size {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        columns = size.ws_col;
        rows = size.ws_row;
    } else {
        columns = 80;
        rows = 25;
    }
}

// Handles code points up to FFFFh, in one to three bytes. The full block 2588h becomes E2 96 88.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The nearest of the 256 xterm colours (the 6x6x6 cube and the grey ramp) to 0xRRGGBB.
int Xterm256(uint32_t rgb) {
    const int r = rgb >> 16 & 255, g = rgb >> 8 & 255, b = rgb & 255;
    // The cube's levels are 0, 95, 135, 175, 215 and 255, and the limits lie about halfway between
    // them: 114 gives level 1 (95), 115 gives level 2 (135).
    auto level = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
    auto value = [](int l) { return l == 0 ? 0 : 55 + 40 * l; };
    const int lr = level(r), lg = level(g), lb = level(b);
    const int cube = 16 + 36 * lr + 6 * lg + lb;
    const int cubeError = (value(lr) - r) * (value(lr) - r) + (value(lg) - g) * (value(lg) - g) +
                          (value(lb) - b) * (value(lb) - b);
    const int mean = (r + g + b) / 3;
    // The grey ramp runs from 8 to 238 in 24 steps of 10; brighter means are held at its last
    // step.
    const int greyIndex = mean > 238 ? 23 : std::max(0, (mean - 3) / 10);
    const int grey = 8 + 10 * greyIndex;
    const int greyError =
        (grey - r) * (grey - r) + (grey - g) * (grey - g) + (grey - b) * (grey - b);
    // The smaller squared error wins, and the cube wins a tie. For 808080h the cube offers 135
    // (error 147) and the ramp 128 (error 0), so the result is 232 + 12 = 244.
    return greyError < cubeError ? 232 + greyIndex : cube;
}

void AppendColour(std::string& out, bool foreground, uint32_t rgb, bool trueColour) {
    char text[48];
    if (trueColour) {
        std::snprintf(text, sizeof text, "\x1b[%d;2;%u;%u;%um", foreground ? 38 : 48,
                      rgb >> 16 & 255, rgb >> 8 & 255, rgb & 255);
    } else {
        std::snprintf(text, sizeof text, "\x1b[%d;5;%dm", foreground ? 38 : 48, Xterm256(rgb));
    }
    out += text;
}

}  // namespace

// Code 0 has a zero in the table, which would send a NUL to the terminal; it is drawn as a space.
char32_t Cp437ToUnicode(uint8_t code) {
    return code == 0 ? U' ' : kCp437[code];
}

// COLORTERM must match exactly, while TERM need only contain one of the words. With neither,
// colours are reduced to the 256 of Xterm256.
bool TerminalHasTrueColour() {
    const char* colorterm = std::getenv("COLORTERM");
    if (colorterm != nullptr &&
        (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0)) {
        return true;
    }
    const char* term = std::getenv("TERM");
    return term != nullptr &&
           (std::strstr(term, "truecolor") != nullptr || std::strstr(term, "direct") != nullptr);
}

// Returns only the escape sequences and characters for cells that changed since the last call.
// `previous` carries one stamp per terminal cell between calls; emptying it forces a full redraw.
std::string DrawCells(const TextSnapshot& screen, uint64_t frame, int columns, int rows,
                      bool trueColour, std::vector<uint32_t>& previous) {
    std::string out;
    const int cellHeight = std::max<int>(1, screen.cellHeight);
    // The preset row scan is split into whole rows, which are skipped here, and leftover lines,
    // which can bring one more row into view. With 16-line cells a scan of 0 shows 415 / 16 = 25
    // rows, and a scan of 8 shows 423 / 16 = 26.
    const int firstRow = screen.presetRowScan / cellHeight;
    const int shownRows =
        std::min(rows, (400 + screen.presetRowScan % cellHeight + cellHeight - 1) / cellHeight);
    const int shownColumns = std::min(columns, 80);
    const bool full = previous.size() != static_cast<size_t>(rows) * columns;
    if (full) {
        previous.assign(static_cast<size_t>(rows) * columns, ~0u);
        out += "\x1b[0m\x1b[2J";
    }
    // Blinking cells are hidden in every second half period, counted in the machine's frames and
    // not in host time.
    const bool blinkHidden =
        screen.blinkEnabled && (frame / machine::VgaScanOut::kBlinkHalfPeriodFrames) % 2 == 1;
    // Each call ends its output with a colour reset, so the next one cannot assume a current
    // colour and begins with values that match none.
    uint32_t lastFg = ~0u, lastBg = ~0u;
    int cursorRow = -1, cursorColumn = -1;
    for (int row = 0; row < shownRows; ++row) {
        for (int column = 0; column < shownColumns; ++column) {
            // Video memory is counted in words of a character and its attribute, 80 to a row
            // whatever the terminal's width.
            const uint32_t word =
                screen.startAddress + static_cast<uint32_t>((firstRow + row) * 80 + column);
            // The mask wraps addresses past the end back to the start, which requires the text
            // buffer's size to be a power of two.
            const size_t at = (word * 2) & (screen.text.size() - 1);
            // In a graphics mode there is no text to show, so every cell becomes blank.
            const uint8_t character = screen.graphics ? 0 : screen.text[at];
            const uint8_t attribute = screen.graphics ? 0 : screen.text[at + 1];
            // With blinking enabled the top attribute bit means blink and leaves eight
            // backgrounds; otherwise it selects among sixteen. Attribute 9Fh is a blinking cell on
            // background 1 in the first case and a steady one on background 9 in the second.
            const uint8_t bgIndex = screen.blinkEnabled ? (attribute >> 4) & 7 : attribute >> 4;
            const bool hidden = blinkHidden && (attribute & 0x80) != 0;
            const uint32_t key =
                uint32_t{character} | uint32_t{attribute} << 8 | (hidden ? 1u << 16 : 0u);
            // Colours can change with the DAC without the cell changing: compare them as well.
            const uint32_t fg = screen.colours[hidden ? bgIndex : attribute & 15],
                           bg = screen.colours[bgIndex];
            // Folds the cell and both of its colours into one number; the different multipliers
            // keep equal foreground and background colours from cancelling out.
            const uint32_t stamp = key ^ (fg * 2654435761u) ^ (bg * 40503u);
            uint32_t& seen = previous[static_cast<size_t>(row) * columns + column];
            if (seen == stamp) continue;
            seen = stamp;
            // Printing a character moves the terminal's cursor on by one, so a run of changed
            // cells needs a single move at its start. The sequence counts from 1.
            if (cursorRow != row || cursorColumn != column) {
                char move[32];
                std::snprintf(move, sizeof move, "\x1b[%d;%dH", row + 1, column + 1);
                out += move;
            }
            if (fg != lastFg) AppendColour(out, true, lastFg = fg, trueColour);
            if (bg != lastBg) AppendColour(out, false, lastBg = bg, trueColour);
            AppendUtf8(out, Cp437ToUnicode(character));
            cursorRow = row;
            cursorColumn = column + 1;
        }
    }
    if (!out.empty()) out += "\x1b[0m";
    return out;
}

// Takes the terminal, starts the run, then loops over input, resizes and new frames until the run
// finishes or a stop signal arrives.
int RunTerminal(const Options& options) {
    if (!isatty(STDOUT_FILENO) || !isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "vgashow: --terminal needs a terminal on standard input and output\n");
        return kExitUsage;
    }
    const bool pixels = options.terminalMode == TerminalMode::kPixels;
    const bool trueColour = TerminalHasTrueColour();
    // Taken before the run starts, so that messages from its start-up are held back; the
    // destructor covers the early returns below.
    TerminalSession terminal;
    std::string error;
    if (!terminal.Take(error)) {
        std::fprintf(stderr, "vgashow: %s\n", error.c_str());
        return kExitUsage;
    }
    InteractiveRun run;
    if (!run.Start(options, !pixels, error)) {
        // Brings the ordinary screen back first, or the error message would vanish with the
        // alternate one.
        RestoreTerminal();
        std::fprintf(stderr, "vgashow: %s\n", error.c_str());
        return kExitUsage;
    }

    int columns = 80, rows = 25;
    TerminalSize(columns, rows);
    std::vector<uint32_t> previous;
    std::vector<uint8_t> rgb;
    TextSnapshot screen;
    uint64_t frame = 0;
    ChafaCanvas* canvas = nullptr;
    // Used at the start and after each resize; the old canvas is released first because its size
    // is fixed.
    auto makeCanvas = [&] {
        if (canvas != nullptr) chafa_canvas_unref(canvas);
        // These go in as the space available and come out as the size of the fitted picture.
        gint width = columns, height = rows;
        // The picture at the 4:3 of a monitor, in cells about twice as high as wide.
        chafa_calc_canvas_geometry(720, 540, &width, &height, 0.5f, TRUE, FALSE);
        ChafaCanvasConfig* config = chafa_canvas_config_new();
        chafa_canvas_config_set_geometry(config, width, height);
        // The indexed mode leaves out the first 16 terminal colours, which a user's theme may
        // redefine.
        chafa_canvas_config_set_canvas_mode(
            config, trueColour ? CHAFA_CANVAS_MODE_TRUECOLOR : CHAFA_CANVAS_MODE_INDEXED_240);
        canvas = chafa_canvas_new(config);
        chafa_canvas_config_unref(config);
    };
    if (pixels) makeCanvas();
    using Clock = std::chrono::steady_clock;
    // Set a second back so that the first frame is drawn without waiting for the interval.
    auto lastPixels = Clock::now() - std::chrono::seconds(1);
    const auto pixelInterval =
        std::chrono::milliseconds(33);  // chafa output is heavy: ~30 a second

    while (!run.Finished() && gStopSignal == 0) {
        struct pollfd input {
            STDIN_FILENO, POLLIN, 0
        };
        // The 10 ms timeout also paces the loop: it bounds how long a new frame or a flag waits
        // when no key comes.
        if (poll(&input, 1, 10) > 0 && (input.revents & POLLIN) != 0) {
            char keys[64];
            const ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
            for (ssize_t i = 0; i < n; ++i) {
                // After the two opening characters, everything up to a final byte from 40h to 7Eh
                // is skipped. ESC [ 1 ; 5 A is dropped whole, while a lone ESC goes on as a key.
                if (keys[i] == 0x1B && i + 1 < n && (keys[i + 1] == '[' || keys[i + 1] == 'O')) {
                    // A terminal's escape sequence (arrows, function keys): not a PC key here.
                    i += 2;
                    while (i < n && !(keys[i] >= 0x40 && keys[i] <= 0x7E)) ++i;
                    continue;
                }
                const ScanCode key = ScanCodeForCharacter(keys[i]);
                // A terminal reports no key releases, so each character is posted as a press
                // followed at once by a release.
                PostKey(run, key, true);
                PostKey(run, key, false);
            }
        }
        if (gResized != 0) {
            // Cleared before the size is read, so a resize that arrives meanwhile is picked up on
            // the next pass.
            gResized = 0;
            TerminalSize(columns, rows);
            // DrawCells notices a new size only by the number of cells, and 80 x 30 has as many as
            // 60 x 40; emptying the stamps forces the redraw in either case.
            previous.clear();
            TerminalSession::Write("\x1b[0m\x1b[2J");
            if (pixels) makeCanvas();
        }
        if (pixels) {
            // The interval is tested first, so a frame is fetched only when it can be drawn.
            // Skipping returns to the poll, which keeps the keys responsive.
            if (Clock::now() - lastPixels < pixelInterval || !run.LatestFrame(rgb, frame)) continue;
            lastPixels = Clock::now();
            chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGB8, rgb.data(), 720, 400, 720 * 3);
            GString* text = chafa_canvas_print(canvas, nullptr);
            // Moves to the top left corner and draws over the old picture; clearing first would
            // flicker.
            TerminalSession::Write("\x1b[H" + std::string(text->str, text->len) + "\x1b[0m");
            g_string_free(text, TRUE);
        } else if (run.LatestText(screen, frame)) {
            TerminalSession::Write(DrawCells(screen, frame, columns, rows, trueColour, previous));
        }
    }
    if (gStopSignal != 0)
        run.Stop(gStopSignal == SIGINT ? "interrupted (Ctrl-C)" : "terminated by a signal");
    // Runs while standard error is still held, so its messages appear on the ordinary screen after
    // RestoreTerminal.
    const int code = run.Conclude();
    if (canvas != nullptr) chafa_canvas_unref(canvas);
    RestoreTerminal();
    return code;
}

}  // namespace host
