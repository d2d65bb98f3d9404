// The trace of the program's primitives as JSON lines: every line one object that a JSON reader
// accepts, with the keys and types a reader relies on, runs of equal port reads collapsed into
// one row, and a whole show's trace in time order from its first call to DOS 4Ch.
#include "machine/run/trace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "pc/pc_layout.h"
#include "pc/vga_registers.h"
#include "show/sequence.h"

namespace {

using machine::Machine;
using testing_support::RunOnMachine;

// A small strict JSON reader, enough for one trace line: objects, arrays, strings, numbers,
// literals.
struct Json {
    // ReadValue leaves the type untouched for the literal null, so this default is what marks such
    // a value.
    enum Type { kObject, kArray, kString, kNumber, kBool, kNull } type = kNull;
    double number = 0;
    // Set by ReadNumber for digits without fraction or exponent: 5 is an integer, 5.0 and 5e1 are
    // not, though all three are numbers.
    bool integer = false;
    std::string text;
    std::map<std::string, Json> members;
    std::vector<Json> elements;

    // Returns null when the key is absent, and also on a value that is no object, since its map is
    // empty. The pointer leads into this object and ends with it.
    const Json* Member(const std::string& key) const {
        auto it = members.find(key);
        return it == members.end() ? nullptr : &it->second;
    }
};

// Recursive descent over one cursor, at_, which each successful read leaves just past what it
// consumed. A false result ends the parse: the cursor and the output may then be half advanced.
// The reader holds a view, so the text must outlive it.
class JsonReader {
  public:
    explicit JsonReader(std::string_view s) : s_(s) {}

    // Accepts one value and then nothing but blanks: in "{} {}" the cursor stops at 3 of 5
    // characters, on the second brace, and the line is refused.
    bool ReadDocument(Json& out) {
        if (!ReadValue(out)) return false;
        SkipSpace();
        return at_ == s_.size();
    }

  private:
    void SkipSpace() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t')) ++at_;
    }
    // The cursor moves on a match alone, so several words can be tried in turn. A word with
    // letters after it, such as "truex", matches here and is refused by the caller, which finds no
    // comma, bracket or end of text.
    bool Literal(std::string_view word) {
        if (s_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }
    bool ReadString(std::string& out) {
        if (at_ >= s_.size() || s_[at_] != '"') return false;
        for (++at_; at_ < s_.size(); ++at_) {
            const char c = s_[at_];
            if (c == '"') {
                ++at_;
                return true;
            }
            // Plain char may be signed; without the cast, bytes from 80h up would be negative and
            // be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c == '\\') {
                if (++at_ >= s_.size()) return false;
                const char e = s_[at_];
                if (e == 'u') {
                    // The cursor is on the u, so the fourth digit is at at_ + 4 and must lie
                    // inside the text.
                    if (at_ + 4 >= s_.size()) return false;
                    at_ += 4;
                    out += '?';
                } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                    return false;
                } else {
                    out += e;
                }
                // The loop's own increment steps past the escape's last character, so an escaped
                // quote never reaches the test for the closing quote.
                continue;
            }
            out += c;
        }
        return false;
    }
    // The last choice in ReadValue, so any unknown character ends here and is refused for want of
    // a digit. For -12.5e3 the three digit runs are 12, 5 and 3, and the value is no integer.
    bool ReadNumber(Json& out) {
        const size_t start = at_;
        if (at_ < s_.size() && s_[at_] == '-') ++at_;
        // Reports whether at least one digit was taken, which is what refuses "-", "1." and "1e".
        auto digits = [&] {
            const size_t from = at_;
            while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
            return at_ > from;
        };
        if (!digits()) return false;
        out.integer = true;
        if (at_ < s_.size() && s_[at_] == '.') {
            ++at_;
            if (!digits()) return false;
            out.integer = false;
        }
        if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
            ++at_;
            if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
            if (!digits()) return false;
            out.integer = false;
        }
        out.type = Json::kNumber;
        // The copy gives stod a terminated string holding exactly the characters checked above;
        // the view itself has no terminator.
        out.number = std::stod(std::string(s_.substr(start, at_ - start)));
        return true;
    }
    // Chooses by the first character after blanks and calls itself for nested values. The output
    // must be a fresh Json: members and elements are added to it, and null does not set its type.
    bool ReadValue(Json& out) {
        SkipSpace();
        if (at_ >= s_.size()) return false;
        const char c = s_[at_];
        if (c == '{') {
            out.type = Json::kObject;
            ++at_;
            SkipSpace();
            // The empty object is taken here because the loop below demands a key at its start and
            // after a comma. That is also why {"a":1,} fails.
            if (at_ < s_.size() && s_[at_] == '}') {
                ++at_;
                return true;
            }
            for (;;) {
                SkipSpace();
                std::string key;
                if (!ReadString(key)) return false;
                SkipSpace();
                if (at_ >= s_.size() || s_[at_++] != ':') return false;
                Json value;
                if (!ReadValue(value)) return false;
                // A map would quietly keep the first value of a repeated key; testing the
                // insertion makes the repetition an error.
                if (!out.members.emplace(key, std::move(value)).second) return false;  // duplicate
                SkipSpace();
                if (at_ >= s_.size()) return false;
                if (s_[at_] == ',') {
                    ++at_;
                    continue;
                }
                if (s_[at_] == '}') {
                    ++at_;
                    return true;
                }
                return false;
            }
        }
        if (c == '[') {
            out.type = Json::kArray;
            ++at_;
            SkipSpace();
            // As with objects, the loop needs an element first, so [] is handled here and [1,]
            // fails in ReadNumber at the bracket.
            if (at_ < s_.size() && s_[at_] == ']') {
                ++at_;
                return true;
            }
            for (;;) {
                Json element;
                if (!ReadValue(element)) return false;
                out.elements.push_back(std::move(element));
                SkipSpace();
                if (at_ >= s_.size()) return false;
                if (s_[at_] == ',') {
                    ++at_;
                    continue;
                }
                if (s_[at_] == ']') {
                    ++at_;
                    return true;
                }
                return false;
            }
        }
        if (c == '"') {
            out.type = Json::kString;
            return ReadString(out.text);
        }
        // Both words give kBool; which of the two was read is not kept.
        if (Literal("true") || Literal("false")) {
            out.type = Json::kBool;
            return true;
        }
        if (Literal("null")) return true;
        return ReadNumber(out);
    }

    std::string_view s_;
    size_t at_ = 0;
};

// The trace written as JSON lines, read back one object per line.
std::vector<Json> ReadBack(const machine::Trace& trace) {
    // The deleter closes the temporary file on every return, and is not called when tmpfile gave
    // null.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), std::fclose);
    EXPECT_NE(file, nullptr);
    // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a value,
    // hence the return by hand.
    if (!file) return {};
    trace.WriteJsonLines(file.get());
    std::rewind(file.get());
    std::vector<Json> objects;
    std::string line;
    // An int, so that EOF stays distinct from a byte of FFh.
    for (int c; (c = std::fgetc(file.get())) != EOF;) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        Json value;
        EXPECT_TRUE(JsonReader(line).ReadDocument(value)) << "not JSON: " << line;
        EXPECT_EQ(value.type, Json::kObject) << line;
        // Kept even when the line failed to parse, so that indexes still match line numbers and
        // the count below compares lines with events.
        objects.push_back(std::move(value));
        line.clear();
    }
    EXPECT_TRUE(line.empty()) << "the last line has no line end";
    EXPECT_EQ(objects.size(), trace.Events().size());
    return objects;
}

// Takes null so that a lookup can be passed straight in: a missing key is simply not an integer.
// Negative numbers are refused too.
bool IsInteger(const Json* v) {
    return v != nullptr && v->type == Json::kNumber && v->integer && v->number >= 0;
}

// The keys every reader relies on, by kind.
void ExpectWellFormed(const Json& e) {
    // An ASSERT here returns from this helper alone; the calling test goes on unless it checks for
    // failures itself. The time may have a fraction, so it is not held to IsInteger.
    const Json* t = e.Member("t");
    ASSERT_TRUE(t != nullptr && t->type == Json::kNumber && t->number >= 0);
    ASSERT_TRUE(IsInteger(e.Member("frame")));
    const Json* kind = e.Member("kind");
    ASSERT_TRUE(kind != nullptr && kind->type == Json::kString);
    if (kind->text == "int") {
        ASSERT_TRUE(IsInteger(e.Member("n")));
        for (const char* side : {"in", "out"}) {
            const Json* r = e.Member(side);
            ASSERT_TRUE(r != nullptr && r->type == Json::kObject) << side;
            // Ten members, together with the ten names looked up below, means exactly these
            // registers and no others.
            EXPECT_EQ(r->members.size(), 10u);
            for (const char* field :
                 {"ax", "bx", "cx", "dx", "bp", "si", "di", "ds", "es", "flags"}) {
                const Json* v = r->Member(field);
                ASSERT_TRUE(IsInteger(v)) << side << "." << field;
                EXPECT_LE(v->number, 0xFFFF);
            }
        }
    } else if (kind->text == "in" || kind->text == "out") {
        ASSERT_TRUE(IsInteger(e.Member("port")));
        ASSERT_TRUE(IsInteger(e.Member("value")));
        EXPECT_LE(e.Member("value")->number, 255);
        // The count is optional and stands for a collapsed run, so a count of 1 is an error.
        if (const Json* count = e.Member("count")) {
            EXPECT_TRUE(IsInteger(count) && count->number > 1);
        }
    } else if (kind->text == "mem") {
        for (const char* field : {"segment", "offset", "value"})
            ASSERT_TRUE(IsInteger(e.Member(field))) << field;
        if (const Json* count = e.Member("count")) {
            ASSERT_TRUE(IsInteger(count));
            const Json* data = e.Member("data");
            ASSERT_TRUE(data != nullptr && data->type == Json::kString);
            // Two hex digits a byte: a count of 6 needs 12 characters.
            EXPECT_EQ(data->text.size(), 2 * static_cast<size_t>(count->number));
        }
    } else {
        ADD_FAILURE() << "unknown kind " << kind->text;
    }
}

// The calls below make seven rows: the interrupt, 100 reads as one, the port write, one read, six
// memory writes as one, a single write, and three descending writes as one.
TEST(Trace, EachKindOfPrimitiveIsOneJsonObjectWithItsKeys) {
    auto run = RunOnMachine([] {
        pc::RegisterBlock r{0x0F00, 1, 2, 3, 4, 5, 6, 7, 8, 0};
        pc::CallInterrupt(pc::kVideoInterrupt, r);
        for (int i = 0; i < 100; ++i)
            (void)pc::ReadPort(vga::kDacWriteIndexPort);  // one value, again and again
        // This write parts the reads: the one after it gets a row of its own, with the value 5 and
        // no count.
        pc::WritePort(vga::kDacWriteIndexPort, 5);
        (void)pc::ReadPort(vga::kDacWriteIndexPort);
        for (uint16_t i = 0; i < 6; ++i)
            pc::WriteByte(pc::FarAddress{pc::kTextSegment, static_cast<uint16_t>(10 + i)}, 0xAB);
        // Not next to the run before, which ended at offset 15, so it starts a new row.
        pc::WriteByte(pc::FarAddress{pc::kTextSegment, 0x0100}, 0x01);
        // A copy from the end: a run toward lower offsets.
        for (uint16_t i = 0; i < 3; ++i) {
            pc::WriteByte(pc::FarAddress{pc::kTextSegment, static_cast<uint16_t>(0x205 - i)},
                          static_cast<uint8_t>(0x30 + i));
        }
    });
    const auto objects = ReadBack(run.machine->trace());
    ASSERT_EQ(objects.size(), 7u);
    for (const Json& e : objects) ExpectWellFormed(e);

    EXPECT_EQ(objects[0].Member("kind")->text, "int");
    EXPECT_EQ(objects[0].Member("n")->number, 0x10);
    EXPECT_EQ(objects[0].Member("in")->Member("ax")->number, 0x0F00);
    EXPECT_EQ(objects[0].Member("in")->Member("es")->number, 8);
    // AH 50h is 80 columns and AL 03h is the video mode.
    EXPECT_EQ(objects[0].Member("out")->Member("ax")->number, 0x5003) << "registers out as served";

    EXPECT_EQ(objects[1].Member("kind")->text, "in");
    EXPECT_EQ(objects[1].Member("count")->number, 100) << "equal reads collapse into one row";
    EXPECT_EQ(objects[2].Member("kind")->text, "out");
    EXPECT_EQ(objects[3].Member("kind")->text, "in");
    EXPECT_EQ(objects[3].Member("value")->number, 5);
    EXPECT_EQ(objects[3].Member("count"), nullptr);

    EXPECT_EQ(objects[4].Member("kind")->text, "mem");
    EXPECT_EQ(objects[4].Member("segment")->number, 0xB800);
    EXPECT_EQ(objects[4].Member("offset")->number, 10);
    EXPECT_EQ(objects[4].Member("count")->number, 6);
    EXPECT_EQ(objects[4].Member("data")->text, "abababababab");
    EXPECT_EQ(objects[5].Member("offset")->number, 0x100);

    // The lowest offset, the byte stored there, and the bytes in the order written.
    EXPECT_EQ(objects[6].Member("offset")->number, 0x203);
    // The writes went to 205h, 204h and 203h with 30h, 31h and 32h, so the lowest offset holds the
    // last byte, while the data begins with the first. A reader lays the data from offset + count
    // - 1 downwards.
    EXPECT_EQ(objects[6].Member("value")->number, 0x32);
    EXPECT_EQ(objects[6].Member("count")->number, 3);
    EXPECT_EQ(objects[6].Member("data")->text, "303132");
    ASSERT_NE(objects[6].Member("descending"), nullptr);
}

TEST(Trace, WritesToTheProgramsOwnStorageAreNotTraced) {
    uint8_t local[4] = {};
    auto run = RunOnMachine([&] {
        const pc::FarAddress at = pc::AddressOf(local, sizeof local);
        pc::WriteByte(at, 1);
        // The counterpart that must be traced: without it, a trace that recorded nothing at all
        // would pass as well.
        pc::WriteByte(pc::FarAddress{0x0040, 0x0050}, 3);
    });
    ASSERT_EQ(run.machine->trace().Events().size(), 1u);
    EXPECT_EQ(run.machine->trace().Events()[0].segment, 0x0040);
}

TEST(Trace, AWholeShowReadsInTimeOrderFromStartToExit) {
    auto run = RunOnMachine([] { player::ShowSequence(); }, testing_support::MakePayload(), {},
                            [](Machine& m) { testing_support::PressEnterAt(m, 3); });
    ASSERT_EQ(run.exitCode, 0);
    const auto objects = ReadBack(run.machine->trace());
    ASSERT_GT(objects.size(), 100u);
    double last = 0;
    for (size_t i = 0; i < objects.size(); ++i) {
        const Json& e = objects[i];
        ExpectWellFormed(e);
        // Stops before the lookup of "t" below, which could be null after a failed check. It sees
        // any earlier failure of this test, including those from ReadBack.
        if (HasFailure()) {
            ADD_FAILURE() << "at line " << i + 1;
            return;
        }
        const double t = e.Member("t")->number;
        // Equal times are allowed; several rows may share one moment.
        ASSERT_GE(t, last) << "line " << i + 1 << " goes back in time";
        last = t;
        // The frame number follows from the time: 404,100 dots a frame.
        const double frames =
            t * static_cast<double>(machine::kDotClockHz) / machine::kDotsPerFrame;
        // The tolerance covers a time rounded across a frame boundary: 2.9999 frames floors to 2
        // and still agrees with a recorded frame 3.
        ASSERT_NEAR(e.Member("frame")->number, std::floor(frames), 1.0) << "line " << i + 1;
    }
    // The first call saves vector 00h (DOS 35h); the last ends the program with code 0.
    const Json& first = objects.front();
    EXPECT_EQ(first.Member("n")->number, 0x21);
    EXPECT_EQ(first.Member("in")->Member("ax")->number, 0x3500);
    const Json& end = objects.back();
    EXPECT_EQ(end.Member("n")->number, 0x21);
    EXPECT_EQ(end.Member("in")->Member("ax")->number, 0x4C00);
}

// Streamed to its file as the run goes (as vgashow --trace does), a whole show's trace is the
// same, byte for byte, as the one held until the end: rows that may still grow (collapsed
// reads, interrupts not yet returned, with the timer's interrupts nested in them) wait.
TEST(Trace, StreamedTraceEqualsTheHeldOne) {
    auto text = [](std::FILE* file) {
        std::rewind(file);
        std::string s;
        for (int c; (c = std::fgetc(file)) != EOF;) s += static_cast<char>(c);
        return s;
    };
    // Both files are declared ahead of the runs, so they are closed after the machines are
    // destroyed; the second machine's trace holds the bare file pointer.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> held(std::tmpfile(), std::fclose);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> streamed(std::tmpfile(), std::fclose);
    ASSERT_TRUE(held && streamed);
    // Held and streamed traces come from two separate runs, so the comparison also needs the same
    // payload and key press to give the same run twice.
    auto whole = RunOnMachine([] { player::ShowSequence(); }, testing_support::MakePayload(), {},
                              [](Machine& m) { testing_support::PressEnterAt(m, 3); });
    whole.machine->trace().WriteJsonLines(held.get());
    size_t peak = 0;
    auto stream = RunOnMachine([] { player::ShowSequence(); }, testing_support::MakePayload(), {},
                               [&](Machine& m) {
                                   testing_support::PressEnterAt(m, 3);
                                   m.trace().StreamTo(streamed.get());
                                   // Samples the rows in memory at each frame callback; the
                                   // largest number seen is checked at the end.
                                   m.host().onFrame = [&m, &peak](uint64_t) {
                                       peak = std::max(peak, m.trace().Events().size());
                                   };
                               });
    // Rows still waiting must be written out before the file is read back, or its end could be
    // missing.
    stream.machine->trace().Flush();
    const std::string expected = text(held.get());
    // Two empty files would be equal too, so the size is checked first.
    ASSERT_GT(expected.size(), 100'000u);
    // Compared inside EXPECT_TRUE, so a failure does not print two texts of over 100,000
    // characters.
    EXPECT_TRUE(text(streamed.get()) == expected) << "the streamed trace differs";
    // Shows that the callback ran and saw rows; a peak left at 0 would meet the upper limit
    // without testing it.
    EXPECT_GT(peak, 0u);
    EXPECT_LT(peak, 20'000u) << "rows held while streaming";
}

}  // namespace
