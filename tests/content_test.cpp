// The built-in show as built from content/, and the tools that build it: the payload's
// layout and parts, the music read back by our reader and played by an independent CMF
// player, and the readers and converters against small fixtures and damaged input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "authoring/cmf_convert.h"
#include "authoring/cmf_file.h"
#include "authoring/genmidi.h"
#include "authoring/midi_file.h"
#include "authoring/music.h"
#include "authoring/pcf_font.h"
#include "content/builtin_show.h"
#include "content/tools/score.h"
#include "content/tools/show_sources.h"
#include "host/export/dos_release.h"
#include "show/marquee.h"
#include "show/payload.h"

#ifdef VGASHOW_HAVE_ADPLUG
#include <adplug/cmf.h>
#include <adplug/fprovide.h>
#include <adplug/temuopl.h>
#endif

namespace {

using namespace authoring;
using namespace content::tools;

// A file that cannot be opened gives an empty vector, not an error, so a missing file shows up in
// the caller's size, parse or text comparison.
std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string SourceText(const std::string& name) {
    const std::vector<uint8_t> b = FileBytes(std::string(VGASHOW_SOURCE_DIR) + "/content/" + name);
    return {b.begin(), b.end()};
}

// The whole fixed-size area, including the fill behind the song. A test that needs the song alone
// cuts it at CmfInfo::endOffset.
std::span<const uint8_t> MusicArea() {
    return content::BuiltinShowPayload().subspan(player::kMusicAreaOffset, player::kMusicAreaSize);
}

// Read on first use and then shared, so the tests that convert fixtures do not parse the bank
// again. The lambda returns a value, which rules out ASSERT_TRUE (it returns void), so a failed
// read is recorded and the test goes on.
const std::vector<BankInstrument>& Bank() {
    static const std::vector<BankInstrument> bank = [] {
        std::vector<BankInstrument> b;
        std::string error;
        const std::vector<uint8_t> wad = FileBytes(VGASHOW_GENMIDI_BANK);
        EXPECT_TRUE(ReadGenmidiBank(wad, b, error)) << error;
        return b;
    }();
    return bank;
}

TEST(BuiltinShow, PayloadIsTheBuiltFileWithTheShowsSettings) {
    const auto payload = content::BuiltinShowPayload();
    ASSERT_EQ(payload.size(), 38101u);
    const std::vector<uint8_t> built = FileBytes(VGASHOW_SHOW_PAYLOAD);
    // This has to stop the test on a mismatch: the std::equal below gets no end for the payload
    // and would read built.size() bytes from it regardless.
    ASSERT_EQ(built.size(), payload.size());
    EXPECT_TRUE(std::equal(built.begin(), built.end(), payload.begin()));
    // The settings sit directly behind the picture, which takes 80 x 25 cells of two bytes, 4000
    // in all.
    const uint8_t settings[5] = {0x03, 0x03, 0x02, 0x17, 0x01};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(payload[4000 + i], settings[i]) << i;
}

TEST(BuiltinShow, PictureLeavesThePromptRowsBlankAndUsesTheWholePalette) {
    const auto payload = content::BuiltinShowPayload();
    for (int row = 23; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            // Rows and columns count from 1 here, and a row is 160 bytes. Row 23, column 1 is at
            // 3520; row 25, column 80 is at 3998, the last cell of the picture.
            const size_t at = 160 * (row - 1) + 2 * (column - 1);
            ASSERT_EQ(payload[at], ' ') << row << "," << column;
            ASSERT_EQ(payload[at + 1], 0x0F) << row << "," << column;
        }
    }
    // An attribute byte holds the foreground in bits 0 to 3, the background in bits 4 to 6 and
    // blink in bit 7. 0x1F counts as foreground 15 on background 1; 0x9F would count the same and
    // also set blink.
    bool foreground[16] = {}, background[8] = {}, blink = false;
    for (size_t at = 0; at < 4000; at += 2) {
        foreground[payload[at + 1] & 0x0F] = true;
        background[(payload[at + 1] >> 4) & 7] = true;
        blink |= (payload[at + 1] & 0x80) != 0;
    }
    for (int c = 0; c < 16; ++c) EXPECT_TRUE(foreground[c]) << "foreground " << c;
    EXPECT_TRUE(background[1] && background[4] && background[5]);
    EXPECT_FALSE(blink) << "a cell would blink";
}

// The set is Terminus 8x14 except the logo's glyphs, which differ from what they replace and
// are all drawn in the picture: loading the set changes the screen there and nowhere else.
TEST(BuiltinShow, CharacterSetIsTerminusWithTheLogosOwnGlyphs) {
    const auto payload = content::BuiltinShowPayload();
    const auto font = payload.subspan(player::kFontOffset, player::kFontSize);
    std::vector<uint8_t> pcf;
    PcfGlyphs terminus;
    std::string error;
    ASSERT_TRUE(ReadMaybeGzipped(VGASHOW_TERMINUS_FONT, pcf, error)) << error;
    ASSERT_TRUE(DecodePcf(pcf, terminus, error)) << error;
    // The comparison below steps through terminus.rows 14 bytes a glyph, so another height would
    // misalign it from glyph 1 on.
    ASSERT_EQ(terminus.height(), 14);
    CharacterSet logo{};
    std::vector<uint8_t> codes;
    ASSERT_TRUE(ReadGlyphStrips(SourceText("logo_glyphs.txt"), logo, codes, error)) << error;
    ASSERT_FALSE(codes.empty());
    bool own[256] = {};
    for (uint8_t c : codes) own[c] = true;
    bool drawn[256] = {};
    for (size_t at = 0; at < 4000; at += 2) drawn[payload[at]] = true;
    for (int glyph = 0; glyph < 256; ++glyph) {
        // The payload gives a glyph 16 bytes although 14 are drawn, and the last two must be zero.
        // The two sets therefore have different strides: glyph 65 starts at byte 1040 of the
        // payload's font and at byte 910 of terminus.rows.
        EXPECT_EQ(font[glyph * 16 + 14], 0) << glyph;
        EXPECT_EQ(font[glyph * 16 + 15], 0) << glyph;
        const bool same = std::equal(font.begin() + glyph * 16, font.begin() + glyph * 16 + 14,
                                     terminus.rows.begin() + glyph * 14);
        if (own[glyph]) {
            EXPECT_FALSE(same) << "logo glyph " << glyph << " is Terminus's own";
            EXPECT_TRUE(drawn[glyph]) << "logo glyph " << glyph << " is not in the picture";
        } else {
            EXPECT_TRUE(same) << "glyph " << glyph << " is not Terminus's";
        }
    }
    // The loop above would also pass if both fonts were blank, so these two checks make sure that
    // the decoded font has real glyphs at known codes.
    EXPECT_TRUE(terminus.present['A'] && terminus.present[0xDB]);
    EXPECT_NE(terminus.rows['A' * 14 + 5], 0);  // a real glyph, not an empty cell
}

TEST(BuiltinShow, ClosingLineDescramblesToItsSource) {
    // The source is a text file and may end in line breaks, which the stored line does not have;
    // without this the length check would fail.
    std::string plain = SourceText("closing_line.txt");
    while (!plain.empty() && (plain.back() == '\n' || plain.back() == '\r')) plain.pop_back();
    // Descramble works in place, so it gets a copy and MarqueeText stays as stored. Byte 0 is the
    // length and is readable before descrambling; the text follows it.
    player::StoredText copy = player::MarqueeText;
    ASSERT_EQ(copy.bytes[0], plain.size());
    EXPECT_EQ(copy.bytes[0], 76);
    // The stored text must differ from its source. Otherwise the last check would pass even if
    // Descramble changed nothing.
    EXPECT_NE(std::string(copy.bytes + 1, copy.bytes + 1 + copy.bytes[0]), plain);
    player::Descramble(copy.bytes);
    EXPECT_EQ(std::string(copy.bytes + 1, copy.bytes + 1 + copy.bytes[0]), plain);
}

TEST(BuiltinShow, MusicIsACmfWithTheDeliveredLayout) {
    const auto area = MusicArea();
    CmfInfo info;
    std::string error;
    ASSERT_TRUE(ParseCmf(area, info, error)) << error;
    EXPECT_EQ(info.version, 0x0101);
    EXPECT_EQ(info.instrumentOffset, 0x46);
    // The instruments fill the gap between the two offsets: 0xE6 - 0x46 is 160 bytes, ten records
    // of 16, which agrees with the count checked next.
    EXPECT_EQ(info.musicOffset, 0xE6);
    EXPECT_EQ(info.instrumentCount, 10);
    EXPECT_EQ(info.ticksPerSecond, 96);
    EXPECT_EQ(info.noteOffs8n, 0u);
    EXPECT_GT(info.noteOffs9n, 100u);
    EXPECT_EQ(info.noteOns, info.noteOffs9n);  // every note ends
    EXPECT_FALSE(info.usesProgramBeyondTable);
    const double seconds = static_cast<double>(info.lengthTicks) / info.ticksPerSecond;
    EXPECT_GT(seconds, 45);
    EXPECT_LT(seconds, 75);
    // endOffset is one past the end-of-track event FF 2F 00, so the three bytes before it are that
    // event. It must lie inside the area, because from there to the area's end the fill byte is
    // checked.
    ASSERT_LT(info.endOffset, area.size());
    EXPECT_EQ(area[info.endOffset - 3], 0xFF);
    EXPECT_EQ(area[info.endOffset - 2], 0x2F);
    EXPECT_EQ(area[info.endOffset - 1], 0x00);
    for (size_t i = info.endOffset; i < area.size(); ++i) ASSERT_EQ(area[i], 0x4D) << i;
}

#ifdef VGASHOW_HAVE_ADPLUG
// A second, independent CMF player (libadplug's) loads the music and plays it for about
// as long as our reader says, and the chip makes sound.
TEST(BuiltinShow, IndependentCmfPlayerPlaysTheMusic) {
    CmfInfo info;
    std::string error;
    ASSERT_TRUE(ParseCmf(MusicArea(), info, error)) << error;
    // The process id keeps test runs at the same time from writing over each other's file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("vgashow_content_" + std::to_string(getpid()) + ".cmf"))
                                 .string();
    {
        // The inner block closes the stream, and so flushes it, before the player opens the same
        // path. The song is written without the area's fill, up to endOffset.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(MusicArea().data()), info.endOffset);
    }
    constexpr int kRate = 22050;
    // 16-bit samples in mono, so a frame is one short and the buffer below needs just `frames`
    // elements.
    CTemuopl opl(kRate, true, false);
    CcmfPlayer player(&opl);
    CProvider_Filesystem files;
    const bool loaded = player.load(path, files);
    // Removed before the result is asserted, so that a failed load leaves no file behind.
    std::filesystem::remove(path);
    ASSERT_TRUE(loaded);
    player.rewind(0);
    double seconds = 0;
    double sumSquares = 0;
    uint64_t samples = 0;
    std::vector<short> buffer;
    // update() returns false when the song is over. The 200 second limit ends the loop if the
    // player starts over instead, and the length check below then fails.
    while (player.update() && seconds < 200) {
        // The frame count is the difference of two rounded positions, so rounding errors do not
        // add up. At a refresh of 96, a step is 229.6875 frames: the first takes 230, the second
        // 229, and 96 steps make exactly 22050.
        const double step = 1.0 / player.getrefresh();
        const int frames =
            static_cast<int>(std::lround((seconds + step) * kRate) - std::lround(seconds * kRate));
        seconds += step;
        buffer.assign(frames, 0);
        opl.update(buffer.data(), frames);
        for (short s : buffer) sumSquares += static_cast<double>(s) * s;
        samples += frames;
    }
    const double expected = static_cast<double>(info.lengthTicks) / info.ticksPerSecond;
    // The tolerance is 3 percent plus half a second: for a 60 second song, 2.3 seconds either way.
    EXPECT_NEAR(seconds, expected, expected * 0.03 + 0.5);
    ASSERT_GT(samples, 0u);
    // The root mean square over the whole song, where full scale is 32767, so the threshold is
    // about one percent of it.
    EXPECT_GT(std::sqrt(sumSquares / samples), 300.0) << "the music is (nearly) silent";
}
#endif

// --- The converter, against small fixtures -------------------------------------------------

MidiEvent Channel(uint64_t tick, uint8_t status, uint8_t a, uint8_t b = 0) {
    // Ticks are absolute, counted from the start of the track, not deltas: two events with the
    // same tick happen together.
    MidiEvent e;
    e.tick = tick;
    e.status = status;
    e.data1 = a;
    e.data2 = b;
    return e;
}

// The events are written as a MIDI file and read back before conversion, so these tests run
// through WriteMidi and ReadMidi too. All fixtures use 96 ticks a quarter. Failures are recorded
// with EXPECT because the function returns a value; the caller's ParseCmf is what stops the test.
std::vector<uint8_t> ConvertFixture(const std::vector<std::vector<MidiEvent>>& tracks,
                                    CmfReport& report) {
    MidiSong song;
    std::string error;
    const std::vector<uint8_t> midi = WriteMidi(96, tracks);
    EXPECT_TRUE(ReadMidi(midi, song, error)) << error;
    std::vector<uint8_t> cmf;
    EXPECT_TRUE(ConvertMidiToCmf(song, Bank(), CmfOptions{}, cmf, report, error)) << error;
    return cmf;
}

// The music block after the header and instruments, as (delta, bytes...) for easy checks.
std::vector<uint8_t> MusicBlock(const std::vector<uint8_t>& cmf) {
    // Bytes 8 and 9 of a CMF header are the music block's offset, low byte first. The shift binds
    // tighter than the |, so no more brackets are needed.
    return {cmf.begin() + (cmf[8] | cmf[9] << 8), cmf.end()};
}

TEST(MidiToCmf, NoteOffsBecomeNoteOnsWithVelocityZeroTimedInTheCmfClock) {
    // Two quarter notes at 120 bpm (0.5 s each), ended with 8n and with 9n velocity 0.
    CmfReport report;
    const auto cmf =
        ConvertFixture({{Channel(0, 0xC0, 73), Channel(0, 0x90, 60, 100), Channel(96, 0x80, 60, 64),
                         Channel(96, 0x90, 62, 90), Channel(192, 0x90, 62, 0)}},
                       report);
    CmfInfo info;
    std::string error;
    ASSERT_TRUE(ParseCmf(cmf, info, error)) << error;
    EXPECT_EQ(info.noteOffs8n, 0u);
    EXPECT_EQ(info.noteOffs9n, 2u);
    // The MIDI clock runs 96 ticks a quarter and the CMF clock 96 ticks a second. At 120 bpm a
    // quarter is half a second, so 96 MIDI ticks become 48 CMF ticks (0x30 in the deltas below),
    // and the song's 192 become 96.
    EXPECT_EQ(info.lengthTicks, 96u);  // one second at 96 ticks a second
    EXPECT_EQ(info.ticksPerQuarter, 48);
    EXPECT_EQ(info.instrumentCount, 1);
    const BankInstrument& flute = Bank()[73];
    // MIDI program 73 comes out as program 0 because the CMF's own table holds just the
    // instruments the song uses. The bank's note offset is applied to note-on and note-off alike;
    // if they differed, the note would never end.
    const std::vector<uint8_t> expected = {0x00, 0xC0, 0x00,  // program 0
                                           0x00, 0x90, static_cast<uint8_t>(60 + flute.noteOffset),
                                           100,  // on
                                           0x30, 0x90, static_cast<uint8_t>(60 + flute.noteOffset),
                                           0x00,  // off at 0.5 s
                                           0x00, 0x90, static_cast<uint8_t>(62 + flute.noteOffset),
                                           90,  // on
                                           0x30, 0x90, static_cast<uint8_t>(62 + flute.noteOffset),
                                           0x00,  // off at 1 s
                                           0x00, 0xFF, 0x2F,
                                           0x00};
    EXPECT_EQ(MusicBlock(cmf), expected);
    // The instrument table, whose offset is in bytes 6 and 7, must hold the bank's record
    // unchanged.
    EXPECT_TRUE(std::equal(flute.cmfRecord.begin(), flute.cmfRecord.end(),
                           cmf.begin() + (cmf[6] | cmf[7] << 8)));
}

TEST(MidiToCmf, EachDrumGetsAChannelOfItsOwnAndItsFixedNote) {
    CmfReport report;
    const auto cmf = ConvertFixture({{Channel(0, 0x99, 36, 100), Channel(0, 0x99, 42, 80),
                                      Channel(48, 0x89, 36, 0), Channel(48, 0x89, 42, 0)}},
                                    report);
    CmfInfo info;
    std::string error;
    ASSERT_TRUE(ParseCmf(cmf, info, error)) << error;
    EXPECT_EQ(info.instrumentCount, 2);
    EXPECT_EQ(info.channelInUse[9], 1);
    EXPECT_EQ(info.channelInUse[10], 1);
    const auto block = MusicBlock(cmf);
    // In the bank the percussion instruments follow the 128 melodic ones and start at note 35, so
    // note 36 is entry 129.
    const BankInstrument& kick = Bank()[128 + 36 - 35];
    ASSERT_GE(block.size(), 14u);
    // Each drum's channel gets its program, then its note: the kick's fixed note on 9, the
    // hat on 10 (events are delta, status, data...; all at time 0 here).
    const std::vector<uint8_t> start(block.begin(), block.begin() + 14);
    // An instrument with a fixed note plays at the bank's pitch whatever the MIDI note is; without
    // one, the MIDI note 36 stays.
    const uint8_t kickNote = kick.fixedNote ? kick.note : 36;
    EXPECT_EQ(start, (std::vector<uint8_t>{0, 0xC9, 0, 0, 0xCA, 1, 0, 0x99, kickNote, 100, 0, 0x9A,
                                           start[12], 80}));
    EXPECT_EQ(report.maxPolyphony, 2);
}

TEST(MidiToCmf, TempoChangesAreFollowed) {
    // A quarter at 120 bpm (0.5 s), then at 60 bpm (1 s): the note ends at 1.5 s = 144 ticks.
    CmfReport report;
    // A set-tempo event gives microseconds a quarter, high byte first: 0x0F4240 is 1,000,000, one
    // second. It sits in a track of its own, so the test also shows that a tempo change in one
    // track governs the notes of another.
    MidiEvent slower;
    slower.tick = 96;
    slower.status = 0xFF;
    slower.data1 = 0x51;
    slower.meta = {0x0F, 0x42, 0x40};
    const auto cmf =
        ConvertFixture({{slower}, {Channel(0, 0x90, 60, 100), Channel(192, 0x80, 60, 0)}}, report);
    CmfInfo info;
    std::string error;
    ASSERT_TRUE(ParseCmf(cmf, info, error)) << error;
    EXPECT_EQ(info.lengthTicks, 144u);
    EXPECT_NEAR(report.seconds, 1.5, 1e-9);
}

TEST(MidiToCmf, SilencesPastAFourByteDeltaAreRefusedNeverWritten) {
    // At the slowest tempo a MIDI tick of 96 a quarter is 0.175 s, 16.8 CMF ticks: a MIDI gap of
    // 2^24 ticks is 2^28 CMF ticks, one past what a four-byte delta holds. Ticks far past
    // 64 bits of microseconds must not wrap into a short song either.
    struct Case {
        const char* name;
        uint64_t offTick;  // the note's end, in MIDI ticks
        bool fits;
    };
    // A four-byte delta holds up to 268,435,455. At about 16.78 CMF ticks for a MIDI tick,
    // 15,000,000 ticks come to some 251.7 million and fit, while 2^24 come to some 281.5 million
    // and do not.
    const Case cases[] = {
        {"just fits", 15'000'000, true},
        {"one delta too long", uint64_t{1} << 24, false},
        {"past 64 bits of microseconds", uint64_t{1} << 50, false},
    };
    for (const Case& c : cases) {
        // The song is built directly and not through ConvertFixture, which expects success and
        // goes through a MIDI file, whose own deltas could not hold 2^50 ticks. The events
        // therefore have to be in time order here, with endTick set by hand.
        MidiSong song;
        MidiEvent slowest;
        slowest.status = 0xFF;
        slowest.data1 = 0x51;
        slowest.meta = {0xFF, 0xFF, 0xFF};
        song.events = {slowest, Channel(0, 0x90, 60, 100), Channel(c.offTick, 0x80, 60, 0)};
        song.endTick = c.offTick;
        std::vector<uint8_t> cmf;
        CmfReport report;
        std::string error;
        const bool converted = ConvertMidiToCmf(song, Bank(), CmfOptions{}, cmf, report, error);
        EXPECT_EQ(converted, c.fits) << c.name << ": " << error;
        if (converted) {
            CmfInfo info;
            EXPECT_TRUE(ParseCmf(cmf, info, error)) << c.name << ": " << error;
        } else {
            EXPECT_NE(error.find("longer than a CMF delta time holds"), std::string::npos)
                << c.name << ": " << error;
        }
    }
}

// --- Readers against damaged input -----------------------------------------------------------

TEST(CmfReader, RejectsDamagedFiles) {
    CmfReport report;
    const std::vector<uint8_t> good =
        ConvertFixture({{Channel(0, 0x90, 60, 100), Channel(96, 0x80, 60, 0)}}, report);
    // A case damages its own copy of the good file, and `message` is a fragment its error must
    // contain. That proves the file was refused for the intended reason and not for some other
    // one.
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* message;
    };
    const Case cases[] = {
        {"no signature", [](auto& d) { d[0] = 'X'; }, "CTMF"},
        {"no end of track", [](auto& d) { d.erase(d.end() - 3, d.end()); }, "past the end"},
        {"music block outside",
         [](auto& d) {
             d[8] = 0xFF;
             d[9] = 0x7F;
         },
         "outside"},
        {"instruments outside",
         [](auto& d) {
             // Bytes 0x24 and 0x25 are the instrument count. 0x0FFF records of 16 bytes would take
             // 65,520 bytes, far more than this one-note file has.
             d[0x24] = 0xFF;
             d[0x25] = 0x0F;
         },
         "outside"},
        {"zero clock",
         [](auto& d) {
             d[0x0C] = 0;
             d[0x0D] = 0;
         },
         "ticks per second"},
        {"endless delta", [](auto& d) { d.insert(d.begin() + (d[8] | d[9] << 8), 5, 0xFF); },
         "delta"},
        {"title without end",
         [](auto& d) {
             // The title's offset points at the last byte, which is then made non-zero, so a
             // search for the closing zero runs into the end of the file.
             d[0x0E] = static_cast<uint8_t>(d.size() - 1);
             d[0x0F] = 0;
             d.back() = 'x';
         },
         "text"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> d = good;
        c.damage(d);
        CmfInfo info;
        std::string error;
        EXPECT_FALSE(ParseCmf(d, info, error)) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
    // Every truncation fails cleanly.
    for (size_t n = 0; n < good.size(); ++n) {
        // The lengths run from the empty file to one byte short of the good one, so even the loss
        // of the final byte of the end-of-track event must be refused.
        CmfInfo info;
        std::string error;
        EXPECT_FALSE(ParseCmf(std::span(good).first(n), info, error)) << n;
    }
}

TEST(MidiReader, ReadsRunningStatusAndRejectsWhatItCannotUse) {
    // Builds a format 0 file with one track around the given bytes. The track's length goes into
    // the last of its four length bytes alone, so a track here may have at most 255 bytes.
    auto file = [&](std::vector<uint8_t> track, uint16_t division = 96) {
        const uint8_t head[] = {'M',
                                'T',
                                'h',
                                'd',
                                0,
                                0,
                                0,
                                6,
                                0,
                                0,
                                0,
                                1,
                                static_cast<uint8_t>(division >> 8),
                                static_cast<uint8_t>(division),
                                'M',
                                'T',
                                'r',
                                'k',
                                0,
                                0,
                                0,
                                static_cast<uint8_t>(track.size())};
        std::vector<uint8_t> d(std::begin(head), std::end(head));
        d.resize(d.size() + track.size());
        std::copy(track.begin(), track.end(), d.end() - static_cast<std::ptrdiff_t>(track.size()));
        return d;
    };
    MidiSong song;
    std::string error;
    // The second event, after delta 0x60, has no status byte and takes over 0x90. Its velocity is
    // 0, and the reader passes it on as it stands, without turning it into an 8n event.
    ASSERT_TRUE(
        ReadMidi(file({0x00, 0x90, 60, 100, 0x60, 60, 0, 0x00, 0xFF, 0x2F, 0x00}), song, error))
        << error;
    // The end-of-track event is not among the song's events.
    ASSERT_EQ(song.events.size(), 2u);
    EXPECT_EQ(song.events[1].tick, 96u);
    EXPECT_EQ(song.events[1].status, 0x90);
    EXPECT_EQ(song.events[1].data2, 0);

    struct Case {
        const char* name;
        std::vector<uint8_t> data;
    };
    // A division with its top bit set, as in 0xE728, counts SMPTE frames and not ticks a quarter.
    // The long meta event claims 0x40 bytes of text where one follows.
    const Case bad[] = {
        {"running status without a status", file({0x00, 60, 100, 0x00, 0xFF, 0x2F, 0x00})},
        {"SMPTE division", file({0x00, 0xFF, 0x2F, 0x00}, 0xE728)},
        {"event past the track", file({0x00, 0x90, 60})},
        {"meta longer than the track", file({0x00, 0xFF, 0x01, 0x40, 'a'})},
        {"no header", {'R', 'I', 'F', 'F', 0, 0, 0, 0}},
    };
    for (const Case& c : bad) EXPECT_FALSE(ReadMidi(c.data, song, error)) << c.name;
    std::vector<uint8_t> chopped = file({0x00, 0x90, 60, 100, 0x60, 60, 0, 0x00, 0xFF, 0x2F, 0x00});
    chopped.resize(chopped.size() - 4);  // the chunk claims more bytes than the file has
    EXPECT_FALSE(ReadMidi(chopped, song, error));
}

TEST(PcfReader, TruncatedOrCorruptFontsFailCleanly) {
    std::vector<uint8_t> pcf;
    std::string error;
    ASSERT_TRUE(ReadMaybeGzipped(VGASHOW_TERMINUS_FONT, pcf, error)) << error;
    PcfGlyphs glyphs;
    ASSERT_TRUE(DecodePcf(pcf, glyphs, error)) << error;
    EXPECT_EQ(glyphs.fontAscent + glyphs.fontDescent, 14);
    // The cuts fall at nothing at all, the bare signature, the header with two 16-byte directory
    // entries, and then inside the tables.
    for (size_t n : {size_t{0}, size_t{4}, size_t{40}, pcf.size() / 4, pcf.size() / 2}) {
        EXPECT_FALSE(DecodePcf(std::span(pcf).first(n), glyphs, error)) << n;
    }
    std::vector<uint8_t> corrupt = pcf;
    // Starting at byte 8 keeps the signature and the table count whole, so the decoder gets past
    // them and meets the damage in the directory and tables. The result is ignored because either
    // answer is acceptable.
    for (size_t i = 8; i < corrupt.size(); i += 7) corrupt[i] ^= 0x5A;
    DecodePcf(corrupt, glyphs, error);  // must not crash or read out of bounds (sanitizers)

    // Ascent and descent as the file gives them, before any arithmetic (under UBSan an
    // unchecked sum of two large ones is an overflow).
    auto tableOffset = [&](uint32_t wanted) -> size_t {
        // The directory starts at byte 8 with 16 bytes an entry, the type at its start and the
        // table's offset at 12, low byte first. The low 16 bits of count and type are enough for
        // the types asked for here. 0 means not found; no table can start there, since the
        // signature does.
        const uint32_t count = pcf[4] | pcf[5] << 8;
        for (uint32_t i = 0; i < count; ++i) {
            const size_t entry = 8 + 16 * i;
            const uint32_t type = pcf[entry] | pcf[entry + 1] << 8;
            if (type == wanted)
                return pcf[entry + 12] | pcf[entry + 13] << 8 | pcf[entry + 14] << 16 |
                       uint32_t{pcf[entry + 15]} << 24;
        }
        return 0;
    };
    // The reader takes the BDF accelerators when both kinds are there.
    const size_t accelerators =
        tableOffset(1u << 8) != 0 ? tableOffset(1u << 8) : tableOffset(1u << 1);
    ASSERT_NE(accelerators, 0u);
    struct Case {
        int32_t ascent, descent;
    };
    // The first two pairs overflow when added. {-1, 15} adds up to the correct 14, so checking the
    // sum alone would let it through, and {8, INT32_MIN} has one sound value beside an impossible
    // one.
    const Case hostile[] = {{INT32_MAX, INT32_MAX}, {INT32_MIN, -1}, {-1, 15}, {8, INT32_MIN}};
    for (const Case& c : hostile) {
        std::vector<uint8_t> font = pcf;
        const bool big = font[accelerators] & 4;  // the table's own byte order
        auto put = [&](size_t at, int32_t value) {
            const uint32_t v = static_cast<uint32_t>(value);
            // For value 8 the loop writes 00 00 00 08 in a big-endian table and 08 00 00 00 in a
            // little-endian one.
            for (int i = 0; i < 4; ++i)
                font[at + i] = static_cast<uint8_t>(v >> (big ? 8 * (3 - i) : 8 * i));
        };
        // The table begins with a four-byte format word and eight one-byte fields; ascent comes
        // next and descent four bytes later.
        put(accelerators + 4 + 8, c.ascent);
        put(accelerators + 4 + 12, c.descent);
        EXPECT_FALSE(DecodePcf(font, glyphs, error)) << c.ascent << " " << c.descent;
        EXPECT_NE(error.find("cell"), std::string::npos) << error;
    }
}

// --- Sources ---------------------------------------------------------------------------------

TEST(ShowSources, ScoreErrorsNameTheLine) {
    struct Case {
        const char* score;
        const char* message;
    };
    // The repeat cases must be refused without being played out: three nested x999 already stand
    // for nearly 10^9 notes. The empty group shows that a limit on notes alone is not enough. In
    // the last case a rest of four whole notes is 1536 ticks, and 200,000 of them are 307,200,000,
    // above the 268,435,455 a MIDI delta can hold.
    const Case cases[] = {
        {"part a channel 0\na: c4/4 h4\n", "line 2"},
        {"part a channel 0\npart b channel 1\na: c4/4\nb: c4/2\n", "pad it with rests"},
        {"part a channel 0\na: c4/3\n", "duration"},
        {"part a channel 0\na: (c4/4\n", "')'"},
        {"a: c4\n", "no part"},
        {"tempo 5\n", "tempo"},
        {"part a channel 99\n", "bad part setting"},
        {"part a channel 0\na: ((((c4/32)x999)x999)x999)\n", "repeats expand"},
        {"part a channel 0\na: (((([c4 e4 g4])x99)x99)x99)\n", "repeats expand"},
        {"part a channel 0\na: ((((((()x999)x999)x999)x999)x999)x999)\n", "repeats expand"},
        {"part a channel 0\na: ((r/1+1+1+1)x500)x400\n", "longest a MIDI file can hold"},
    };
    for (const Case& c : cases) {
        Score score;
        std::string error;
        EXPECT_FALSE(ParseScore(c.score, score, error)) << c.score;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.score << ": " << error;
    }
    Score score;
    std::string error;
    ASSERT_TRUE(ParseScore(
        "tempo 120\npart a channel 2 program 5\na: (c4/8 e4)x2 [c4 g4]/2. | r/4\n", score, error))
        << error;
    // At 96 ticks a quarter, e4 takes over the eighth from c4: four eighths are 192, the dotted
    // half 288 and the rest 96, together 576.
    EXPECT_EQ(score.lengthTicks, 96u * 6);  // 4 eighths, a dotted half, a quarter rest
    ASSERT_EQ(score.tracks.size(), 2u);
}

TEST(ShowSources, PictureAndGlyphErrorsAreReported) {
    const std::string row(80, ' ');
    std::string picture;
    for (int i = 0; i < 25; ++i) picture += row + "\n";
    std::string colours = "foreground:\n";
    for (int i = 0; i < 25; ++i) colours += std::string(80, 'F') + "\n";
    colours += "background:\n";
    for (int i = 0; i < 25; ++i) colours += std::string(80, '1') + "\n";
    std::array<uint8_t, kPictureBytes> image{};
    std::string error;
    ASSERT_TRUE(ReadPicture(picture, colours, image, error)) << error;
    // The attribute combines both layers, background 1 in the high half and foreground F in the
    // low half.
    EXPECT_EQ(image[1], 0x1F);

    struct Case {
        std::string picture, colours, message;
    };
    std::string wide = picture;
    // Three bytes but one character: the expected message says 81, so the width is counted in
    // characters and not in bytes.
    wide.insert(0, "\xE2\x95\x94");  // one box-drawing character too many on line 1
    std::string foreign = picture;
    // The euro sign replaces a space, so the line stays 80 characters wide and the character
    // itself is the sole reason to refuse it.
    foreign.replace(0, 1, "\xE2\x82\xAC");  // the euro sign is not in code page 437
    std::string badDigit = colours;
    // "foreground:" and its line break take 12 characters, so index 12 is the first colour digit.
    badDigit[12] = 'G';
    const Case cases[] = {
        {picture.substr(81), colours, "24 lines"},
        {wide, colours, "line 1: 81 characters"},
        {foreign, colours, "U+20AC"},
        {"\xFF" + picture.substr(1), colours, "not UTF-8"},
        {picture, badDigit, "not a hex digit"},
        {picture, colours.substr(0, colours.find("background:")), "background layer has 0 lines"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(ReadPicture(c.picture, c.colours, image, error)) << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.message << ": " << error;
    }

    CharacterSet set{};
    std::vector<uint8_t> codes;
    std::string strip = "strip 80\n";
    for (int i = 0; i < 14; ++i) strip += "#......#\n";
    ASSERT_TRUE(ReadGlyphStrips(strip, set, codes, error)) << error;
    // The strip's code is hexadecimal, and a glyph's slot is 16 bytes. The leftmost dot is the
    // highest bit, so "#......#" becomes 0x81.
    EXPECT_EQ(set[0x80 * 16], 0x81);
    EXPECT_FALSE(ReadGlyphStrips(strip + strip, set, codes, error));  // drawn twice
    EXPECT_FALSE(ReadGlyphStrips(strip.substr(0, strip.size() - 9), set, codes, error));  // 13 rows
    EXPECT_FALSE(ReadGlyphStrips("strip 8\n", set, codes, error));
}

// The bank the binary carries is Freedoom's GENMIDI lump, whole; the notice a DOS release
// carries with its instruments is the licence of LICENSES/ word for word.
TEST(BuiltinBank, IsFreedomsGenmidiWithItsNotice) {
    std::vector<BankInstrument> bank;
    std::string error;
    // ReadGenmidiBank takes the bare lump here and the whole WAD file in Bank(), so it must keep
    // accepting both.
    ASSERT_TRUE(ReadGenmidiBank(BuiltinBank(), bank, error)) << error;
    EXPECT_EQ(bank.size(), static_cast<size_t>(kBankSize));
    const std::vector<uint8_t> wad = FileBytes(VGASHOW_GENMIDI_BANK);
    std::span<const uint8_t> lump;
    ASSERT_TRUE(FindGenmidiLump(wad, lump, error)) << error;
    // With both ends given, std::equal also compares the lengths, so a shortened bank fails too.
    EXPECT_TRUE(std::equal(lump.begin(), lump.end(), BuiltinBank().begin(), BuiltinBank().end()));

    const std::vector<uint8_t> file =
        FileBytes(std::string(VGASHOW_SOURCE_DIR) + "/LICENSES/Freedoom-BSD-3-Clause.txt");
    const std::string text(file.begin(), file.end());
    // The notice must appear in the licence file as one unbroken run, line breaks included; text
    // before or after it is allowed.
    EXPECT_NE(text.find(host::kFreedoomNotice), std::string::npos)
        << "host::kFreedoomNotice differs from LICENSES/Freedoom-BSD-3-Clause.txt";
}

}  // namespace
