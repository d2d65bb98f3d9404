// Hostile inputs of vgashow make: every file is read within the bound of its kind, whatever it
// is (a regular file, a FIFO without a writer, an endless device); every reader refuses bytes
// past that bound however it gets them; a compressed font is bound by what it inflates to; and
// ANSI art's erases leave the cells a plain erase of every cell would leave.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "authoring/art.h"
#include "authoring/font.h"
#include "authoring/genmidi.h"
#include "authoring/input.h"
#include "authoring/midi_file.h"
#include "authoring/music.h"
#include "authoring/text.h"

namespace {

using namespace authoring;

// The process id keeps the files of test processes that run at the same time apart. Within one
// process the tests still have to pass different names.
std::string TestPath(const std::string& name) {
    const char* dir = std::getenv("TEST_TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp/") + "input_bounds_" +
           std::to_string(::getpid()) + "_" + name;
}

// The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
// before the path is handed to a reader. Binary mode writes the bytes unchanged.
std::string TestFile(const std::string& name, const std::string& bytes) {
    const std::string path = TestPath(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// A bound of ten bytes lets the cases spell out inputs on either side of it. The singular and
// plural names end up in the messages, as in "test files have at most 10 bytes".
constexpr InputKind kTen{"test file", "test files", 10};

TEST(ReadInput, FilesOfEveryKindAreReadWithinTheBound) {
    // mkfifo fails when the name already exists, and a process id can come round again, so a
    // leftover is removed first.
    const std::string fifo = TestPath("fifo");
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string path;
        bool ok;
        // A success must equal this text in full, while a failure needs to contain it somewhere in
        // its message.
        const char* message;  // in the error, or the bytes read
    };
    // Ten digits fill the bound exactly and the added 'A' makes eleven. A regular file's message
    // gives its exact size, while a device without an end can be said to have "more than" the
    // bound and no more. A FIFO without a writer would block a plain open for reading, so a
    // mistake there shows as a test that hangs.
    const std::vector<Case> cases = {
        {"at the bound", TestFile("ten", "0123456789"), true, "0123456789"},
        {"empty", TestFile("empty", ""), true, ""},
        {"a byte past the bound", TestFile("eleven", "0123456789A"), false,
         "has 11 bytes; test files have at most 10 bytes"},
        {"an endless device", "/dev/zero", false,
         "'/dev/zero' has more than 10 bytes; test files have at most 10 bytes"},
        {"a FIFO nothing writes to", fifo, false, "nothing was written to the FIFO"},
        {"a folder", "/", false, "'/' is a folder, not a file"},
        {"missing", TestPath("missing"), false, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text, error;
        const bool ok = ReadInput(c.path, kTen, text, error);
        EXPECT_EQ(ok, c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(text, c.message);
        } else {
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
            // A refusal must leave no partly read bytes behind, even for the device, which
            // delivers data until the bound is passed.
            EXPECT_TRUE(text.empty());
        }
    }
    ::unlink(fifo.c_str());
}

TEST(ReadInput, AFileLargerThanItsBoundIsRefusedByItsSizeUnread) {
    // Sparse: 2 GB that take no room and would take minutes to read.
    const std::string path = TestPath("sparse.ans");
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // ftruncate sets the length without writing data: 2 << 30 is 2,147,483,648 bytes. The
        // shift is done in off_t because the result does not fit a 32-bit int.
        ASSERT_EQ(::ftruncate(fd, off_t{2} << 30), 0);
        ::close(fd);
    }
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_FALSE(ReadInput(path, kPictureInput, bytes, error));
    // The message gives the exact size of the file and the bound both rounded and in full: 16 x
    // 1,048,576 = 16,777,216.
    EXPECT_NE(
        error.find("has 2,147,483,648 bytes; pictures have at most 16 MiB (16,777,216 bytes)"),
        std::string::npos)
        << error;
    ::unlink(path.c_str());
}

// Each reader is handed one byte more than its kind allows, as bytes in memory: the check is
// the reader's own, not only the file reading's.
TEST(InputBounds, EveryReaderRefusesBytesPastItsBound) {
    struct Case {
        const char* name;
        InputKind kind;
        std::string start;  // what makes the bytes look like the reader's format
        // The lambdas bring readers with different parameters to one signature. What they decode
        // into is local and dropped, because the result and the error are all that is checked.
        std::function<bool(std::span<const uint8_t>, std::string&)> read;
    };
    const std::vector<Case> cases = {
        {"art", kPictureInput, "\x1b[0m",
         [](std::span<const uint8_t> d, std::string& e) {
             Art art;
             return ReadArt(d, "art.ans", 0, art, e);
         }},
        {"ANSI", kPictureInput, "A",
         [](std::span<const uint8_t> d, std::string& e) {
             Art art;
             return ReadAnsi(d, false, 80, art, e);
         }},
        {"binary text", kPictureInput, "A",
         [](std::span<const uint8_t> d, std::string& e) {
             Art art;
             return ReadBinaryText(d, 160, art, e);
         }},
        {"XBin", kPictureInput, "XBIN\x1a\x50\x00\x19\x00\x10\x00",
         [](std::span<const uint8_t> d, std::string& e) {
             Art art;
             return ReadXBin(d, art, e);
         }},
        {"font", kFontInput, "STARTFONT 2.1\n",
         [](std::span<const uint8_t> d, std::string& e) {
             Font font;
             return ReadFont(d, font, e);
         }},
        {"music", kMusicInput, "MThd",
         [](std::span<const uint8_t> d, std::string& e) {
             Music music;
             return ReadMusic(d, {}, music, e);
         }},
        {"MIDI", kMusicInput, "MThd",
         [](std::span<const uint8_t> d, std::string& e) {
             MidiSong song;
             return ReadMidi(d, song, e);
         }},
        {"instrument bank", kBankInput, "IWAD",
         [](std::span<const uint8_t> d, std::string& e) {
             std::vector<BankInstrument> bank;
             return ReadGenmidiBank(d, bank, e);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One byte past the bound is the smallest size to refuse: 16,777,217 for pictures. Spaces
        // fill whatever the format's opening bytes do not cover.
        std::vector<uint8_t> bytes(c.kind.maxBytes + 1, ' ');
        std::copy(c.start.begin(), c.start.end(), bytes.begin());
        std::string error;
        EXPECT_FALSE(c.read(bytes, error));
        // The whole message is compared, since a reader could also fail on the filler. Any
        // complaint about the format in place of the size fails the test.
        EXPECT_EQ(error, "the " + std::string(c.kind.what) + " has " + Thousands(bytes.size()) +
                             " bytes; " + c.kind.whats + " have at most " + DescribeBound(c.kind));
    }
}

// Compresses in one call: deflateBound, asked after the stream is set up, gives a size that is
// enough for the worst case, so Z_FINISH reaches the stream's end without a loop. Adding 16 to the
// window bits selects the gzip wrapper instead of zlib's own.
std::vector<uint8_t> Gzip(const std::vector<uint8_t>& bytes) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<uint8_t> out(deflateBound(&z, bytes.size()));
    // zlib's input pointer is not const by default, though deflate does not write through it.
    z.next_in = const_cast<uint8_t*>(bytes.data());
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // The buffer had the worst-case size; total_out is what was really written.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(InputBounds, GzipIsBoundByWhatItInflatesTo) {
    const std::vector<uint8_t> ten(10, 'x'), eleven(11, 'x');
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(InflateGzip(Gzip(ten), kTen, bytes, error)) << error;
    EXPECT_EQ(bytes, ten);
    EXPECT_FALSE(InflateGzip(Gzip(eleven), kTen, bytes, error));
    EXPECT_EQ(error, "gzip data that inflates past 10 bytes, the most test files have");
    std::vector<uint8_t> truncated = Gzip(ten);
    // A gzip file ends in eight bytes, a checksum and a length of four bytes each. Cutting six
    // leaves the compressed data whole but the trailer incomplete, so ten good bytes alone must
    // not count as success.
    truncated.resize(truncated.size() - 6);
    EXPECT_FALSE(InflateGzip(truncated, kTen, bytes, error));
    EXPECT_EQ(error, "not valid gzip data");
    // A bomb: a kilobyte that inflates past the bound of fonts.
    const std::vector<uint8_t> bomb = Gzip(std::vector<uint8_t>(kFontInput.maxBytes + 1, 0));
    Font font;
    // ReadFont is given bytes and no file name, so it has to recognise gzip from the data itself.
    // The bound applies to the inflated size, here one byte more than fonts may have.
    EXPECT_FALSE(ReadFont(bomb, font, error));
    EXPECT_NE(error.find("the font is gzip data that inflates past 64 MiB"), std::string::npos)
        << error;
}

// The cells ANSI art leaves when every erase blanks each of its cells at once: the model the
// reader's erases are checked against. Only what the random programs below use: positions,
// background colours, characters, J and K.
class PlainAnsi {
  public:
    explicit PlainAnsi(int width) : width_(width) {}

    // Counts from 0, unlike the escape sequence. Moving the cursor adds no rows, so y_ may lie
    // below the last row until something is drawn or a line is erased there.
    void Position(int row, int column) {
        y_ = row;
        x_ = column;
    }
    // The background goes into the high half and the foreground stays light grey: background 3
    // gives 37h.
    void Colour(int background) { attribute_ = static_cast<uint8_t>(background << 4 | 7); }
    // The row is added when a character lands in it, not when the cursor wraps. A character in the
    // last column therefore moves the cursor down without making the art taller.
    void Put(char c) {
        Grow(y_);
        At(x_, y_) = Cell{static_cast<uint8_t>(c), attribute_};
        if (++x_ == width_) {
            x_ = 0;
            ++y_;
        }
    }
    // Unlike a line erase, a display erase adds no rows. With the cursor below the last row, 0
    // erases nothing and 1 blanks all rows there are. Form 2 also sends the cursor home.
    void EraseDisplay(int how) {
        if (how == 0) Erase(x_, y_, width_ - 1, height_ - 1);
        if (how == 1) Erase(0, 0, x_, y_);
        if (how == 2) {
            Erase(0, 0, width_ - 1, height_ - 1);
            x_ = y_ = 0;
        }
    }
    // Growing first means that erasing a line below the art makes that row exist, along with those
    // above it.
    void EraseLine(int how) {
        Grow(y_);
        if (how == 0) Erase(x_, y_, width_ - 1, y_);
        if (how == 1) Erase(0, y_, x_, y_);
        if (how == 2) Erase(0, y_, width_ - 1, y_);
    }
    int height() const { return height_; }
    const std::vector<Cell>& cells() const { return cells_; }

  private:
    Cell& At(int column, int row) { return cells_[static_cast<size_t>(row) * width_ + column]; }
    // Cells are stored row by row at a fixed width, so lengthening the vector leaves earlier cells
    // at their places. The height never shrinks, not even after a full erase.
    void Grow(int row) {
        if (row >= height_) {
            height_ = row + 1;
            cells_.resize(static_cast<size_t>(height_) * width_);
        }
    }
    // Both ends are included and the range runs in reading order. At width 7, from column 3 of row
    // 2 to column 1 of row 4, it blanks columns 3 to 6, then all of row 3, then columns 0 and 1.
    // Blanks take the current attribute, and rows past the art are skipped.
    void Erase(int fromColumn, int fromRow, int toColumn, int toRow) {
        for (int row = fromRow; row <= toRow && row < height_; ++row)
            for (int column = row == fromRow ? fromColumn : 0;
                 column <= (row == toRow ? toColumn : width_ - 1); ++column)
                At(column, row) = Cell{' ', attribute_};
    }

    int width_;
    int x_ = 0, y_ = 0, height_ = 0;
    uint8_t attribute_ = 7;
    std::vector<Cell> cells_;
};

TEST(AnsiReader, ErasesLeaveWhatBlankingEveryCellLeaves) {
    constexpr int kWidth = 7, kRows = 9;
    // The seed is fixed and the generator's sequence is set by the C++ standard. Taking remainders
    // instead of using a library distribution keeps the programs the same on every standard
    // library.
    std::mt19937 random(24);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int program = 0; program < 3000; ++program) {
        PlainAnsi plain(kWidth);
        std::string text;
        for (int step = 0, steps = 1 + pick(40); step < steps; ++step) {
            switch (pick(6)) {
                case 0: {
                    const int row = pick(kRows), column = pick(kWidth);
                    text +=
                        "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
                    plain.Position(row, column);
                    break;
                }
                case 1: {
                    const int background = pick(8);
                    // The ANSI colour whose VGA index is `background`.
                    static constexpr int kAnsiFromVga[8] = {0, 4, 2, 6, 1, 5, 3, 7};
                    // ANSI and VGA number colours with the red and blue bits swapped: VGA 1, blue,
                    // is written as 44, and VGA 3 as 46.
                    text += "\x1b[4" + std::to_string(kAnsiFromVga[background]) + "m";
                    plain.Colour(background);
                    break;
                }
                // Two of the six choices draw a character, so there is more for the erases to
                // remove.
                case 2:
                case 3: {
                    const char c = static_cast<char>('a' + pick(26));
                    text += c;
                    plain.Put(c);
                    break;
                }
                case 4: {
                    const int how = pick(3);
                    text += "\x1b[" + std::to_string(how) + "J";
                    plain.EraseDisplay(how);
                    break;
                }
                default: {
                    const int how = pick(3);
                    text += "\x1b[" + std::to_string(how) + "K";
                    plain.EraseLine(how);
                    break;
                }
            }
        }
        // Positions, colours and display erases alone add no rows, which leaves no cells to
        // compare.
        if (plain.height() == 0) continue;
        Art art;
        std::string error;
        ASSERT_TRUE(ReadAnsi(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                             false, kWidth, art, error))
            << error;
        // Heights are compared first because the loop below uses the reader's cell count to index
        // the model's cells.
        ASSERT_EQ(art.height, plain.height()) << text;
        for (size_t i = 0; i < art.cells.size(); ++i) {
            ASSERT_EQ(art.cells[i].character, plain.cells()[i].character)
                << "cell " << i % kWidth << "," << i / kWidth << " of " << text;
            ASSERT_EQ(art.cells[i].attribute, plain.cells()[i].attribute)
                << "cell " << i % kWidth << "," << i / kWidth << " of " << text;
        }
    }
}

// UTF-8 art is read in place, character by character: a sequence that a character beyond ASCII
// breaks takes that whole character with it.
TEST(AnsiReader, Utf8IsReadCharacterByCharacter) {
    // A full block, then an escape sequence broken off by another full block, then 'A' and a light
    // shade. The literal is split before the 'A' because it would otherwise be read as another hex
    // digit of \x88.
    const std::string text =
        "\xe2\x96\x88\x1b[1\xe2\x96\x88"
        "A\xe2\x96\x91";
    Art art;
    std::string error;
    ASSERT_TRUE(ReadArt(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                        "art.ans", 0, art, error))
        << error;
    EXPECT_EQ(art.format, "UTF-8 ANSI");
    EXPECT_EQ(art.unknownSequences, 1);
    EXPECT_EQ(art.at(0, 0).character, 0xDB);
    // The broken sequence takes all three bytes of the second block with it. Were just the first
    // byte taken, the other two would stand here before the 'A'.
    EXPECT_EQ(art.at(1, 0).character, 'A');
    EXPECT_EQ(art.at(2, 0).character, 0xB0);
}

// A PCBoard clear empties the art: rows it grows to again are blank but for what is drawn after.
TEST(PcBoardReader, AClearLeavesNothingOfTheArtBefore) {
    // Three rows are filled in 1Fh before the clear. Afterwards two line ends lead to row 2, and
    // @POS:3@, which counts from 1, to column 2.
    const std::string text = "@X1FAAAA\r\nBBBB\r\nCCCC\r\n@CLS@@X2E\r\n\r\n@POS:3@X";
    Art art;
    std::string error;
    ASSERT_TRUE(ReadPcBoard(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                            6, art, error))
        << error;
    ASSERT_EQ(art.height, 3);
    ASSERT_EQ(art.cells.size(), 18u);
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 6; ++column) {
            const bool drawn = row == 2 && column == 2;
            SCOPED_TRACE(std::to_string(column) + "," + std::to_string(row));
            EXPECT_EQ(art.at(column, row).character, drawn ? 'X' : ' ');
            // Blank cells must have 07h: 1Fh would be left from before the clear, and 2Eh would
            // mean that new rows take the current colour.
            EXPECT_EQ(art.at(column, row).attribute, drawn ? 0x2E : 0x07);
        }
    }
}

}  // namespace
