// The terminal view: the show in the terminal it was started from, either as text cells (each
// character of the displayed rows drawn as the Unicode character nearest to its glyph, in its
// colours, with the cursor) or as pixels through libchafa, so scan-line effects show too. The
// terminal is put in raw mode on the alternate screen with the cursor hidden, and given back on
// every way out: the normal end, Ctrl-C, SIGTERM or SIGHUP, an error, and a crash.
#include "host/terminal/terminal.h"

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

#include "authoring/text.h"
#include "host/files/stop_signals.h"
#include "host/interactive/frontend.h"
#include "host/interactive/frontend_keys.h"
#include "pc/vga_registers.h"

namespace host {

namespace {

// --- Giving the terminal back. ---

struct termios gSavedTermios;
std::atomic<bool> gTerminalTaken{false};
volatile sig_atomic_t gStopSignal = 0;
volatile sig_atomic_t gResized = 0;
constexpr char kEnterView[] = "\x1b[?1049h\x1b[?25l\x1b[2J";
constexpr char kLeaveView[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

// While the view owns the terminal, whatever is written to standard error (our own messages,
// and the chatter of libraries such as the sound system's) would land in the picture and be
// lost with the alternate screen. It is held in an unlinked file and shown after the view.
int gSavedStderr = -1;
int gHeldStderr = -1;

void HoldStderr() {
    if (!isatty(STDERR_FILENO)) return;
    std::FILE* held = std::tmpfile();
    if (held == nullptr) return;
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
    dup2(gSavedStderr, STDERR_FILENO);
    close(gSavedStderr);
    gSavedStderr = -1;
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
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &gSavedTermios);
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
    raise(number);
}

class TerminalSession {
  public:
    bool Take(std::string& error) {
        if (tcgetattr(STDIN_FILENO, &gSavedTermios) != 0) {
            error = "standard input is not a terminal";
            return false;
        }
        struct termios raw = gSavedTermios;
        // Keys one by one, unechoed; Ctrl-C still raises SIGINT, output still maps line ends.
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
        raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR));
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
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
        gTerminalTaken = true;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
        Write(kEnterView);
        return true;
    }
    ~TerminalSession() { RestoreTerminal(); }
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

// The nearest of the 256 xterm colours (the 6x6x6 cube and the grey ramp) to 0xRRGGBB.
int Xterm256(uint32_t rgb) {
    const int r = rgb >> 16 & 255, g = rgb >> 8 & 255, b = rgb & 255;
    auto level = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
    auto value = [](int l) { return l == 0 ? 0 : 55 + 40 * l; };
    const int lr = level(r), lg = level(g), lb = level(b);
    const int cube = 16 + 36 * lr + 6 * lg + lb;
    const int cubeError = (value(lr) - r) * (value(lr) - r) + (value(lg) - g) * (value(lg) - g) +
                          (value(lb) - b) * (value(lb) - b);
    const int mean = (r + g + b) / 3;
    const int greyIndex = mean > 238 ? 23 : std::max(0, (mean - 3) / 10);
    const int grey = 8 + 10 * greyIndex;
    const int greyError =
        (grey - r) * (grey - r) + (grey - g) * (grey - g) + (grey - b) * (grey - b);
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

std::string DrawCells(const machine::TextScreen& screen, const GlyphSymbols& symbols, int columns,
                      int rows, bool trueColour, std::vector<uint32_t>& previous) {
    std::string out;
    const int shownRows = std::min<int>(rows, static_cast<int>(screen.rows));
    const int shownColumns = std::min<int>(columns, static_cast<int>(screen.columns));
    const bool full = previous.size() != static_cast<size_t>(rows) * columns;
    if (full) {
        previous.assign(static_cast<size_t>(rows) * columns, ~0u);
        out += "\x1b[0m\x1b[2J";
    }
    // The cursor as the terminal can draw it in a cell: one that covers half the cell or more
    // swaps the cell's colours, a lower one underlines the character.
    const machine::TextScreen::Cursor& cursor = screen.cursor;
    const bool blockCursor =
        cursor.shown && (cursor.endLine - cursor.startLine + 1) * 2 >= screen.cellHeight;
    uint32_t lastFg = ~0u, lastBg = ~0u;
    bool underlined = false;
    int cursorRow = -1, cursorColumn = -1;
    for (int row = 0; row < shownRows; ++row) {
        for (int column = 0; column < shownColumns; ++column) {
            const machine::TextCell& cell = screen.At(column, row);
            const bool atCursor = cursor.shown && cursor.row == static_cast<uint32_t>(row) &&
                                  cursor.column == static_cast<uint32_t>(column);
            const uint32_t fg = atCursor && blockCursor ? cell.background : cell.foreground;
            const uint32_t bg = atCursor && blockCursor ? cell.foreground : cell.background;
            const bool underline = atCursor && !blockCursor;
            const char32_t symbol = symbols[cell.character];
            // Colours can change with the DAC without the cell changing: compare them as well.
            const uint32_t stamp = static_cast<uint32_t>(symbol) * 31u ^
                                   (underline ? 1u << 31 : 0u) ^ (fg * 2654435761u) ^ (bg * 40503u);
            uint32_t& seen = previous[static_cast<size_t>(row) * columns + column];
            if (seen == stamp) continue;
            seen = stamp;
            if (cursorRow != row || cursorColumn != column) {
                char move[32];
                std::snprintf(move, sizeof move, "\x1b[%d;%dH", row + 1, column + 1);
                out += move;
            }
            if (underline != underlined) out += (underlined = underline) ? "\x1b[4m" : "\x1b[24m";
            if (fg != lastFg) AppendColour(out, true, lastFg = fg, trueColour);
            if (bg != lastBg) AppendColour(out, false, lastBg = bg, trueColour);
            authoring::AppendUtf8(out, symbol);
            cursorRow = row;
            cursorColumn = column + 1;
        }
    }
    if (!out.empty()) out += "\x1b[0m";
    return out;
}

int RunTerminal(const Options& options) {
    if (!isatty(STDOUT_FILENO) || !isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "vgashow: --terminal needs a terminal on standard input and output\n");
        return kExitUsage;
    }
    const bool pixels = options.terminalMode == TerminalMode::kPixels;
    const bool trueColour = TerminalHasTrueColour();
    TerminalSession terminal;
    std::string error;
    if (!terminal.Take(error)) {
        std::fprintf(stderr, "vgashow: %s\n", error.c_str());
        return kExitUsage;
    }
    InteractiveRun run;
    if (!run.Start(options, !pixels, error)) {
        RestoreTerminal();
        std::fprintf(stderr, "vgashow: %s\n", error.c_str());
        return kExitUsage;
    }

    int columns = 80, rows = 25;
    TerminalSize(columns, rows);
    std::vector<uint32_t> previous;
    std::vector<uint8_t> rgb;
    machine::TextScreen screen;
    GlyphSymbols symbols;
    uint64_t frame = 0;
    ChafaCanvas* canvas = nullptr;
    auto makeCanvas = [&] {
        if (canvas != nullptr) chafa_canvas_unref(canvas);
        gint width = columns, height = rows;
        // The picture at the 4:3 of a monitor, in cells about twice as high as wide.
        chafa_calc_canvas_geometry(vga::kFrameWidth, vga::kAspectHeight, &width, &height, 0.5f,
                                   TRUE, FALSE);
        ChafaCanvasConfig* config = chafa_canvas_config_new();
        chafa_canvas_config_set_geometry(config, width, height);
        chafa_canvas_config_set_canvas_mode(
            config, trueColour ? CHAFA_CANVAS_MODE_TRUECOLOR : CHAFA_CANVAS_MODE_INDEXED_240);
        canvas = chafa_canvas_new(config);
        chafa_canvas_config_unref(config);
    };
    if (pixels) makeCanvas();
    using Clock = std::chrono::steady_clock;
    auto lastPixels = Clock::now() - std::chrono::seconds(1);
    const auto pixelInterval =
        std::chrono::milliseconds(33);  // chafa output is heavy: ~30 a second

    while (!run.Finished() && gStopSignal == 0) {
        struct pollfd input {
            STDIN_FILENO, POLLIN, 0
        };
        if (poll(&input, 1, 10) > 0 && (input.revents & POLLIN) != 0) {
            char keys[64];
            const ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
            for (ssize_t i = 0; i < n; ++i) {
                if (keys[i] == 0x1B && i + 1 < n && (keys[i + 1] == '[' || keys[i + 1] == 'O')) {
                    // A terminal's escape sequence (arrows, function keys): not a PC key here.
                    i += 2;
                    while (i < n && !(keys[i] >= 0x40 && keys[i] <= 0x7E)) ++i;
                    continue;
                }
                const ScanCode key = ScanCodeForCharacter(keys[i]);
                PostKey(run, key, true);
                PostKey(run, key, false);
            }
        }
        if (gResized != 0) {
            gResized = 0;
            TerminalSize(columns, rows);
            previous.clear();
            TerminalSession::Write("\x1b[0m\x1b[2J");
            if (pixels) makeCanvas();
        }
        if (pixels) {
            if (Clock::now() - lastPixels < pixelInterval || !run.LatestFrame(rgb, frame)) continue;
            lastPixels = Clock::now();
            chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGB8, rgb.data(), vga::kFrameWidth,
                                         vga::kFrameHeight, vga::kFrameWidth * 3);
            GString* text = chafa_canvas_print(canvas, nullptr);
            TerminalSession::Write("\x1b[H" + std::string(text->str, text->len) + "\x1b[0m");
            g_string_free(text, TRUE);
        } else if (run.LatestText(screen, frame)) {
            if (symbols.Update(screen)) previous.clear();  // a new character set: draw it all
            TerminalSession::Write(DrawCells(screen, symbols, columns, rows, trueColour, previous));
        }
    }
    if (gStopSignal != 0) run.Stop(StopSignals::Reason(gStopSignal));
    const int code = run.Conclude();
    if (canvas != nullptr) chafa_canvas_unref(canvas);
    RestoreTerminal();
    return code;
}

}  // namespace host
