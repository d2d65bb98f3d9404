// makeshow: builds the show payload from its sources, checks it, and writes it as a binary
// file and as a C++ source that carries it (and the scrambled closing line) into vgashow. The
// picture and character set go through the plain files `vgashow make` reads (picture.bin,
// font.f14 in the intermediate folder), and the show is made from them by the same library.
#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "authoring/cmf_file.h"
#include "authoring/input.h"
#include "authoring/pcf_font.h"
#include "authoring/show.h"
#include "content/tools/show_sources.h"
#include "host/files/output_file.h"
#include "show/marquee.h"
#include "show/payload.h"

namespace {

using namespace content::tools;

// Whole or not at all: a failed write leaves no truncated file under the name.
bool WriteBytes(const std::string& path, const std::string& bytes, std::string& error) {
    return host::WriteOutputFile(
        path, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, error);
}

// Writes the bytes in decimal, 24 to a line, as the inside of a C++ initialiser: 0, 7, 255 becomes
// "0,7,255,". The comma after the last value is legal there, so the end needs no special case. The
// longest piece, "255,", takes five bytes of the buffer with its terminator.
std::string ByteList(std::span<const uint8_t> bytes) {
    std::string s;
    char buffer[8];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, "%u,", bytes[i]);
        s += buffer;
        if (i % 24 == 23) s += '\n';
    }
    return s;
}

}  // namespace

// Exits with 2 for a bad command line, 1 when a step fails and 0 on success. The payload and the
// C++ source are written only after CheckPayload has passed, so a failed check leaves earlier
// outputs as they were, though the intermediate files may be new.
int main(int argc, char** argv) {
    std::map<std::string, std::string> args;
    // Arguments are taken as name and value pairs; a repeated name keeps its last value.
    for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
    const char* needed[] = {"--picture", "--colours",  "--font",    "--glyphs", "--music",
                            "--closing", "--settings", "--payload", "--source", "--intermediate"};
    for (const char* name : needed) {
        // The program's name plus whole pairs makes argc odd: ten pairs give 21. An even count
        // means a name without a value, which the loop above passes over silently.
        if (!args.count(name) || argc % 2 != 1) {
            std::fprintf(stderr,
                         "usage: makeshow --picture TXT --colours TXT --font PCF --glyphs TXT "
                         "--music CMF --closing TXT --settings 'HH HH HH HH HH' --payload BIN "
                         "--source CPP --intermediate DIR\n");
            return 2;
        }
    }
    std::string error;
    auto fail = [&](const std::string& what) {
        std::fprintf(stderr, "makeshow: %s\n", what.c_str());
        return 1;
    };

    PayloadParts parts;
    std::string picture, colours, glyphs, music, closing;
    if (!ReadInput(args["--picture"], kSourceInput, picture, error) ||
        !ReadInput(args["--colours"], kSourceInput, colours, error) ||
        !ReadInput(args["--glyphs"], kSourceInput, glyphs, error) ||
        !ReadInput(args["--music"], kMusicInput, music, error) ||
        !ReadInput(args["--closing"], kClosingInput, closing, error))
        return fail(error);
    if (!ReadPicture(picture, colours, parts.picture, error)) return fail(error);

    std::vector<uint8_t> pcf;
    PcfGlyphs font;
    if (!ReadMaybeGzipped(args["--font"], pcf, error) || !DecodePcf(pcf, font, error))
        return fail(args["--font"] + ": " + error);
    constexpr int kFontRows = 14;
    if (font.height() != kFontRows)
        return fail(args["--font"] + ": the character set needs a font 14 rows tall");
    parts.font.fill(0);
    // The font's rows are packed 14 to a glyph, while the payload keeps 16 bytes for each: code 65
    // is copied from offset 910 to offset 1040. The last two bytes of each cell stay zero from the
    // fill above.
    for (size_t code = 0; code < 256; ++code)
        std::copy_n(font.rows.begin() + code * kFontRows, kFontRows,
                    parts.font.begin() + code * 16);
    std::vector<uint8_t> ownCodes;
    // Has to follow the copy above, which writes all 256 cells and would overwrite glyphs placed
    // earlier.
    if (!ReadGlyphStrips(glyphs, parts.font, ownCodes, error)) return fail(error);

    {
        std::istringstream in(args["--settings"]);
        for (uint8_t& b : parts.settings) {
            // Read as unsigned because extraction into a uint8_t would take a single character
            // instead of a number. "17" gives 17h, and "100" is refused as above 255.
            unsigned v = 0;
            if (!(in >> std::hex >> v) || v > 255) return fail("--settings needs five hex bytes");
            b = static_cast<uint8_t>(v);
        }
    }
    // Line ends are stripped from the end only, so a newline found by the next test means a second
    // line of text.
    while (!closing.empty() && (closing.back() == '\n' || closing.back() == '\r'))
        closing.pop_back();
    if (closing.empty() || closing.size() > 255 || closing.find('\n') != std::string::npos)
        return fail("the closing line is one line of 1 to 255 characters");
    for (char c : closing) {
        if (static_cast<uint8_t>(c) < 0x20 || static_cast<uint8_t>(c) > 0x7E)
            return fail("the closing line holds printable ASCII only");
    }

    // The picture and the character set in the plain formats `vgashow make` reads, then the
    // show made from them as `vgashow make` makes it.
    const std::string pictureBin = args["--intermediate"] + "/picture.bin";
    const std::string fontRaw = args["--intermediate"] + "/font.f14";
    std::string fontRows;
    // Packs the cells back to 14 rows each, leaving out the two filler bytes, which makes a file
    // of 256 * 14 = 3584 bytes.
    for (int code = 0; code < 256; ++code)
        fontRows.append(reinterpret_cast<const char*>(&parts.font[code * 16]), 14);
    // Both files must be complete before MakeShow runs, since the recipe names them by path.
    if (!WriteBytes(pictureBin, std::string(parts.picture.begin(), parts.picture.end()), error) ||
        !WriteBytes(fontRaw, fontRows, error))
        return fail(error);
    authoring::ShowRecipe recipe;
    recipe.picture = pictureBin;
    recipe.font = fontRaw;
    recipe.music = args["--music"];
    recipe.closing = closing;
    recipe.settings = parts.settings;
    recipe.fontEnabled = parts.settings[4] == 1;
    const std::vector<uint8_t> noBase(player::kPayloadSize, 0);
    authoring::MadeShow show;
    if (!authoring::MakeShow(recipe, {noBase, {}}, show, error)) return fail(error);
    for (const std::string& warning : show.warnings)
        std::fprintf(stderr, "makeshow: warning: %s\n", warning.c_str());
    // The expected parts come straight from the sources, not from the intermediate files, so the
    // check below also covers the trip through those files.
    parts.music.assign(music.begin(), music.end());
    const std::vector<uint8_t>& payload = show.payload;
    const std::vector<uint8_t>& stored = show.storedClosing;
    if (!CheckPayload(payload, parts, stored, closing, player::kScramblingByte, error))
        return fail("check failed: " + error);

    if (!WriteBytes(args["--payload"], std::string(payload.begin(), payload.end()), error))
        return fail(error);
    // The array's size is taken from the payload itself. MarqueeText is defined by its qualified
    // name, outside namespace content, and so relies on the declaration in show/marquee.h; its
    // double braces are for the struct and the array within it.
    std::string source =
        "// Generated by makeshow from the sources in content/; edit those, not this file.\n"
        "// It carries the glyphs of Terminus Font (Copyright (c) 2010-2014 Dimitar Toshkov\n"
        "// Zhekov; SIL Open Font License 1.1, LICENSES/Terminus-OFL.txt) and, in the music, the\n"
        "// instruments of Freedoom's GENMIDI bank (Copyright (c) 2001-2003 Contributors to the\n"
        "// Freedoom project; BSD 3-clause, LICENSES/Freedoom-BSD-3-Clause.txt).\n"
        "#include <cstdint>\n#include <span>\n\n#include \"content/builtin_show.h\"\n"
        "#include \"show/marquee.h\"\n\nnamespace content {\n\nnamespace {\n\n"
        "alignas(16) constexpr uint8_t kPayload[" +
        std::to_string(payload.size()) + "] = {\n" + ByteList(payload) +
        "};\n\n}  // namespace\n\nstd::span<const uint8_t> BuiltinShowPayload() { return kPayload; "
        "}\n\n"
        "}  // namespace content\n\n// The closing line in its stored (scrambled) form.\n"
        "constexpr player::StoredText player::MarqueeText = {{\n" +
        ByteList(stored) + "}};\n";
    if (!WriteBytes(args["--source"], source, error)) return fail(error);

    CmfInfo info;
    // The figures printed are those of the music inside the finished payload: it starts at 8101,
    // and its 30000 bytes reach the payload's end at 38101.
    ParseCmf(std::span<const uint8_t>(payload).subspan(8101, 30000), info, error);
    std::printf(
        "makeshow: payload %zu bytes; %zu glyphs of our own; music %u of 30000 bytes, "
        "%u instruments, %.1f s\n",
        payload.size(), ownCodes.size(), info.endOffset, info.instrumentCount,
        static_cast<double>(info.lengthTicks) / info.ticksPerSecond);
    return 0;
}
