/*
 * Turns a text score into the MIDI tracks of a Score. ParseScore first goes through all the lines,
 * collecting the tempo, the division, the parts and each part's note text; only then does a
 * BodyParser per part expand that text, repeats included, into note events. The first track
 * carries the tempo, and each part gets a track of its own after it. The parts must all last
 * equally long, and a marker closes every track at that common end. The first error stops the
 * work: its message goes into the caller's string and false is passed up.
 */
#include "content/tools/score.h"

#include <cctype>
#include <map>
#include <sstream>

namespace content::tools {

namespace {

// One voice of the score. `body` and `lines` must stay equally long, since a position in the first
// is used as an index into the second to name the line of an error.
struct Part {
    std::string name;
    int channel = 0;
    // -1 means that no program change is written.
    int program = -1;
    int velocity = 96;
    int gatePercent = 92;
    std::string body;        // all its lines, joined
    std::vector<int> lines;  // the score line of each character of body
    std::vector<MidiEvent> events;
    uint64_t length = 0;
};

// Repeats multiply: bound what a part may expand to, in notes, rests and repeat passes, and in
// time (a MIDI delta time holds at most 2^28 - 1 ticks).
constexpr uint64_t kMaxSteps = 1u << 20;
constexpr uint64_t kMaxTicks = 0x0FFFFFFF;

// The General MIDI percussion keys. The names count only on channel 9, which is MIDI's drum
// channel 10 counted from zero.
const std::map<std::string, int> kDrumNames = {
    {"kick", 36}, {"snare", 38}, {"clap", 39}, {"hat", 42},  {"ltom", 45},  {"ohat", 46},
    {"htom", 50}, {"crash", 49}, {"ride", 51}, {"tamb", 54}, {"pedal", 44}, {"side", 37},
};

// A recursive descent parser over one part's body. Position, time, duration and velocity are
// shared by all nesting levels, so a change inside a group lasts beyond it: in "(c4 v80 d4)x2" the
// second c4 is played at 80 as well.
class BodyParser {
  public:
    BodyParser(Part& part, uint16_t quarter, std::string& error)
        : part_(part), quarter_(quarter), error_(error), velocity_(part.velocity) {}

    // Sequence stops at the end or at a ')'. Out here no group is open, so any text left over
    // starts with a ')' too many.
    bool Run() {
        pos_ = 0;
        if (!Sequence(0)) return false;
        if (pos_ < part_.body.size()) return Fail("unmatched ')'");
        return true;
    }

  private:
    bool Fail(const std::string& what) {
        const size_t at = pos_ < part_.lines.size() ? pos_ : part_.lines.size() - 1;
        error_ = "line " + std::to_string(part_.lines.empty() ? 0 : part_.lines[at]) + ": part " +
                 part_.name + ": " + what;
        return false;
    }
    // Bar lines count as blanks; the length of a bar is not checked.
    void Skip() {
        while (
            pos_ < part_.body.size() &&
            (std::isspace(static_cast<unsigned char>(part_.body[pos_])) || part_.body[pos_] == '|'))
            ++pos_;
    }
    bool AtEnd() { return pos_ >= part_.body.size(); }
    char Peek() { return AtEnd() ? '\0' : part_.body[pos_]; }
    // May return an empty word, at a comma in a chord for instance; Key refuses it.
    std::string Word() {
        const size_t start = pos_;
        while (!AtEnd() && (std::isalnum(static_cast<unsigned char>(Peek())) || Peek() == '#'))
            ++pos_;
        return part_.body.substr(start, pos_ - start);
    }
    // Gives -1 when there is no digit, which every caller's range check refuses. Reading stops
    // once the value reaches 100000, so it stays below a million and cannot overflow.
    int Number() {
        int v = 0;
        bool any = false;
        while (!AtEnd() && std::isdigit(static_cast<unsigned char>(Peek())) && v < 100000) {
            v = v * 10 + (Peek() - '0');
            ++pos_;
            any = true;
        }
        return any ? v : -1;
    }
    // Optional "/4." style duration; keeps the previous one when absent.
    bool Duration() {
        // The '/' must follow directly: in "c4 /2" the note keeps the old duration and Sequence
        // then refuses the '/'.
        if (Peek() != '/') return true;
        ++pos_;
        uint64_t total = 0;
        for (;;) {
            const int d = Number();
            if (d != 1 && d != 2 && d != 4 && d != 8 && d != 16 && d != 32)
                return Fail("a duration is 1, 2, 4, 8, 16 or 32");
            // With 96 ticks to the quarter, "/4" is 384 / 4 = 96, "/4." is 96 + 48 = 144, "/4.."
            // is 168, and the tie "/4+8" is 144 again.
            uint64_t ticks = uint64_t{quarter_} * 4 / d;
            uint64_t add = ticks;
            while (Peek() == '.') {
                ++pos_;
                add /= 2;
                ticks += add;
            }
            total += ticks;
            if (Peek() != '+') break;
            ++pos_;
        }
        if (total == 0) return Fail("duration too short for the tick resolution");
        duration_ = total;
        return true;
    }
    // Finds the MIDI key of a name: c4 is (4 + 1) * 12 + 0 = 60, and bb3 is 4 * 12 + 11 - 1 = 58.
    // The highest note is g9, 127; g#9 is out of range.
    bool Key(const std::string& word, int& key) {
        // A word that is no drum name goes on to the note names, so both work on this channel.
        if (part_.channel == 9) {
            auto it = kDrumNames.find(word);
            if (it != kDrumNames.end()) {
                key = it->second;
                return true;
            }
        }
        static const int kSemitone[7] = {9, 11, 0, 2, 4, 5, 7};  // a..g
        if (word.size() < 2 || word[0] < 'a' || word[0] > 'g')
            return Fail("unknown note '" + word + "'");
        size_t i = 1;
        int semitone = kSemitone[word[0] - 'a'];
        if (word[i] == '#') {
            ++semitone;
            ++i;
        } else if (word[i] == 'b' && i + 1 < word.size()) {
            --semitone;
            ++i;
        }
        // Exactly one digit must be left: "c#" leaves none and "c10" two. The size is tested
        // first, so word[i] is read only where it exists.
        if (i + 1 != word.size() || !std::isdigit(static_cast<unsigned char>(word[i])))
            return Fail("unknown note '" + word + "'");
        key = (word[i] - '0' + 1) * 12 + semitone;
        if (key < 0 || key > 127) return Fail("note '" + word + "' is out of range");
        return true;
    }
    // Counts `count` notes, a rest or a repeat pass and moves time on by `ticks`.
    bool Step(uint64_t ticks, uint64_t count = 1) {
        // Counting passes as well as notes bounds nested repeats that hold no notes and would
        // never reach the time limit.
        steps_ += count;
        if (steps_ > kMaxSteps)
            return Fail("the repeats expand to more than " + std::to_string(kMaxSteps) +
                        " notes, rests and passes");
        now_ += ticks;
        if (now_ > kMaxTicks)
            return Fail("the part lasts more than " + std::to_string(kMaxTicks) +
                        " ticks, the longest a MIDI file can hold");
        return true;
    }
    // The keys of a chord start together and move time on once, but each counts as a step. The
    // start is kept first because Step changes now_.
    bool Sound(const std::vector<int>& keys) {
        const uint64_t start = now_;
        if (!Step(duration_, keys.size())) return false;
        // The note ends before its time is up: 96 ticks at 92 percent sound for 88. At least 1
        // tick keeps the off after the on.
        const uint64_t gate = std::max<uint64_t>(1, duration_ * part_.gatePercent / 100);
        for (int key : keys) {
            MidiEvent on;
            on.tick = start;
            on.status = static_cast<uint8_t>(0x90 | part_.channel);
            on.data1 = static_cast<uint8_t>(key);
            on.data2 = static_cast<uint8_t>(velocity_);
            on.order = order_++;
            MidiEvent off = on;
            off.tick = on.tick + gate;
            off.status = static_cast<uint8_t>(0x80 | part_.channel);
            off.data2 = 64;
            off.order = order_++;
            // Events are stored in pairs, not by time: in a chord the second key's on stands
            // behind the first key's later off.
            part_.events.push_back(on);
            part_.events.push_back(off);
        }
        return true;
    }
    // Reads items up to the end or a ')' and leaves the ')' unread, for the caller to accept or
    // refuse.
    bool Sequence(int depth) {
        // Each level is a nested call, so this also bounds the stack.
        if (depth > 16) return Fail("repeats nested too deep");
        for (;;) {
            Skip();
            if (AtEnd() || Peek() == ')') return true;
            const char c = Peek();
            if (c == '(') {
                ++pos_;
                const size_t start = pos_;
                // The first pass runs before the repeat count is known, since the count stands
                // behind the ')'. "(c4)x3" plays once here and twice in the loop below.
                if (!Sequence(depth + 1)) return false;
                if (Peek() != ')') return Fail("missing ')'");
                ++pos_;
                int times = 1;
                if (Peek() == 'x') {
                    ++pos_;
                    times = Number();
                    if (times < 1 || times > 999) return Fail("a repeat count is 1 to 999");
                }
                const size_t after = pos_;
                for (int i = 1; i < times; ++i) {
                    pos_ = start;
                    // Reads the group's text again from its start, with no time added for the pass
                    // itself.
                    if (!Step(0) || !Sequence(depth + 1)) return false;
                }
                // The last pass stopped at the ')', so the position has to be set past the count
                // again.
                pos_ = after;
            } else if (c == '[') {
                ++pos_;
                std::vector<int> keys;
                for (;;) {
                    Skip();
                    if (Peek() == ']') break;
                    if (AtEnd()) return Fail("missing ']'");
                    int key = 0;
                    if (!Key(Word(), key)) return false;
                    keys.push_back(key);
                }
                ++pos_;
                if (keys.empty()) return Fail("empty chord");
                if (!Duration() || !Sound(keys)) return false;
            } else if (c == 'v' && pos_ + 1 < part_.body.size() &&
                       std::isdigit(static_cast<unsigned char>(part_.body[pos_ + 1]))) {
                ++pos_;
                const int v = Number();
                if (v < 1 || v > 127) return Fail("a velocity is 1 to 127");
                velocity_ = v;
            } else if (c == 'r' &&
                       (pos_ + 1 >= part_.body.size() || part_.body[pos_ + 1] == '/' ||
                        std::isspace(static_cast<unsigned char>(part_.body[pos_ + 1])))) {
                // Only a lone 'r' gets here; a drum name such as "ride" goes on to the note
                // branch.
                ++pos_;
                if (!Duration() || !Step(duration_)) return false;
            } else if (std::isalpha(static_cast<unsigned char>(c))) {
                int key = 0;
                if (!Key(Word(), key) || !Duration() || !Sound({key})) return false;
            } else {
                return Fail(std::string("unexpected '") + c + "'");
            }
        }
    }

  public:
    // Once Run has succeeded this is the part's length in ticks, trailing rests included, which
    // ParseScore reads.
    uint64_t now_ = 0;

  private:
    Part& part_;
    uint16_t quarter_;
    std::string& error_;
    size_t pos_ = 0;
    uint64_t duration_ = 96;
    uint64_t steps_ = 0;
    int velocity_;
    uint32_t order_ = 0;
};

}  // namespace

// Clears `score` first; after a failure it may hold some of the tracks, so only a true result
// makes it usable.
bool ParseScore(const std::string& text, Score& score, std::string& error) {
    score = Score{};
    std::vector<Part> parts;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    uint32_t tempo = 500000;
    bool tempoSet = false;
    while (std::getline(in, line)) {
        ++number;
        // '#' is a sharp inside a note name; a comment starts at a '#' after a blank or at 0.
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '#' &&
                (i == 0 || std::isspace(static_cast<unsigned char>(line[i - 1])))) {
                line.resize(i);
                break;
            }
        }
        std::istringstream words(line);
        std::string first;
        // Blank lines and pure comments are skipped, but they are counted for the error messages.
        if (!(words >> first)) continue;
        auto fail = [&](const std::string& what) {
            error = "line " + std::to_string(number) + ": " + what;
            return false;
        };
        if (first == "tempo") {
            double bpm = 0;
            if (!(words >> bpm) || bpm < 10 || bpm > 1000) return fail("tempo is 10 to 1000");
            if (tempoSet) return fail("one tempo for the piece");
            // Microseconds per quarter, rounded: 120 gives the default 500000. The slowest tempo,
            // 10, gives 6000000, which still fits the event's three bytes.
            tempo = static_cast<uint32_t>(60000000.0 / bpm + 0.5);
            tempoSet = true;
        } else if (first == "division") {
            int d = 0;
            if (!(words >> d) || d < 24 || d > 960 || !parts.empty())
                return fail("division is 24 to 960, before the parts");
            score.ticksPerQuarter = static_cast<uint16_t>(d);
        } else if (first == "part") {
            Part p;
            if (!(words >> p.name)) return fail("part needs a name");
            for (const Part& other : parts)
                if (other.name == p.name) return fail("part '" + p.name + "' defined twice");
            std::string key;
            int value = 0;
            while (words >> key) {
                if (!(words >> value)) return fail("'" + key + "' needs a number");
                if (key == "channel" && value >= 0 && value <= 15) {
                    p.channel = value;
                } else if (key == "program" && value >= 0 && value <= 127) {
                    p.program = value;
                } else if (key == "velocity" && value >= 1 && value <= 127) {
                    p.velocity = value;
                } else if (key == "gate" && value >= 10 && value <= 100) {
                    p.gatePercent = value;
                } else {
                    // A known setting with a value out of range ends up here too, as each test
                    // above covers both name and range.
                    return fail("bad part setting '" + key + " " + std::to_string(value) + "'");
                }
            }
            parts.push_back(p);
        } else if (first.back() == ':') {
            // A line of notes for a part defined further up. The colon must end the first word, so
            // "lead:c4" without a blank is an unknown line.
            const std::string name = first.substr(0, first.size() - 1);
            Part* part = nullptr;
            for (Part& p : parts)
                if (p.name == name) part = &p;
            if (part == nullptr) return fail("no part '" + name + "'");
            const std::string rest = line.substr(line.find(':') + 1);
            // The blank keeps the last word of one line from running into the first of the next.
            // It gets a line number too, to keep `lines` in step.
            part->body += ' ';
            part->lines.push_back(number);
            part->body += rest;
            part->lines.insert(part->lines.end(), rest.size(), number);
        } else {
            return fail("unknown line '" + first + "'");
        }
    }
    if (parts.empty()) {
        error = "the score has no parts";
        return false;
    }
    std::vector<MidiEvent> conductor;
    MidiEvent t;
    t.status = 0xFF;
    t.data1 = 0x51;
    // High byte first, as MIDI has it: 500000 is 07 A1 20.
    t.meta = {static_cast<uint8_t>(tempo >> 16), static_cast<uint8_t>(tempo >> 8),
              static_cast<uint8_t>(tempo)};
    conductor.push_back(t);
    score.tracks.push_back(conductor);
    for (Part& p : parts) {
        // Parsed only now, because a part's notes may be spread over many lines, and a repeat may
        // run from one into the next.
        BodyParser parser(p, score.ticksPerQuarter, error);
        if (!parser.Run()) return false;
        p.length = parser.now_;
        std::vector<MidiEvent> track;
        MidiEvent name;
        name.status = 0xFF;
        name.data1 = 0x03;
        name.meta.assign(p.name.begin(), p.name.end());
        track.push_back(name);
        if (p.program >= 0) {
            MidiEvent program;
            program.status = static_cast<uint8_t>(0xC0 | p.channel);
            program.data1 = static_cast<uint8_t>(p.program);
            track.push_back(program);
        }
        for (MidiEvent& e : p.events) {
            // Leaves 0 and 1 free below the notes for the events at the head of the track; the
            // first note's on gets 2.
            e.order += 2;
            track.push_back(e);
        }
        score.lengthTicks = std::max(score.lengthTicks, p.length);
        score.tracks.push_back(std::move(track));
    }
    for (const Part& p : parts) {
        // Checked after the loop above, since the longest part is not known before. A part of 384
        // ticks beside one of 768 is refused, not padded.
        if (p.length != score.lengthTicks) {
            error = "part " + p.name + " lasts " + std::to_string(p.length) +
                    " ticks, the longest " + std::to_string(score.lengthTicks) +
                    ": pad it with rests";
            return false;
        }
    }
    // Every track ends at the end of the piece, so that a loop keeps its last bar.
    for (auto& track : score.tracks) {
        MidiEvent marker;
        marker.tick = score.lengthTicks;
        marker.status = 0xFF;
        marker.data1 = 0x06;  // marker "end": keeps the track running to the piece's end
        marker.meta = {'e', 'n', 'd'};
        // The highest order there is, behind a note's off that falls on the same last tick, as it
        // does with a gate of 100.
        marker.order = UINT32_MAX;
        track.push_back(marker);
    }
    return true;
}

}  // namespace content::tools
