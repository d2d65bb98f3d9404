// The command's options as tables, one row an option: its name, the values it takes, its help,
// what it sets, and whether `vgashow make` passes it on to the run it plays or records. The
// parsers of `vgashow` and `vgashow make`, their --help, make's pass-through, the manual pages
// and the shell completions are all made from the rows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// How many words follow the option: none, one, one that may be left out (taken when it does not
// begin with "-"), or two.
enum class Arity : uint8_t { kNone, kOne, kOptional, kTwo };

// What a shell offers for the option's last value when it has no fixed choices.
enum class ValueKind : uint8_t { kText, kFile, kDirectory, kCommand };

using OptionValues = std::span<const std::string>;

template <typename Target>
struct OptionRow {
    const char* name;             // "--scale"
    const char* alias = nullptr;  // a short form, "-h"
    Arity arity = Arity::kNone;
    const char* values = nullptr;  // the values' names in help, "SECONDS FILE.png"; null: choices
    // Fixed values, "486|pentium|286"; "{leave-effects}" and "{entry-effects}" stand for the
    // effects' names.
    const char* choices = nullptr;
    // The value may be more than one of the choices (a number written another way); the setter
    // checks it. Otherwise a value of one word must be one of the choices.
    bool moreThanChoices = false;
    // For a value that is a list ("white-flash,none,melt,17,01"): the fixed values of each item,
    // items split by ",", an empty one free ("{leave-effects},{entry-effects},,").
    const char* items = nullptr;
    ValueKind kind = ValueKind::kText;
    bool repeatable = false;
    const char* section = "";  // the heading it is listed under
    const char* help = "";     // one line or a few; "\n" breaks a line, placeholders as in choices
    const char* manual = nullptr;  // what the manual page says besides the help, in plain words
    // Sets the target from the values; false with `error` set when they cannot be used.
    bool (*set)(Target& target, OptionValues values, std::string& error) = nullptr;
    // Of the main command's options: null when `vgashow make` passes it on to the show it plays,
    // records or writes, else what to use instead (make refuses the option).
    const char* notInMake = nullptr;
};

// The words of a row, whatever it sets: for help, manual pages and completions.
struct OptionWords {
    std::string name, alias, values, help, manual;
    std::vector<std::string> choices;
    std::vector<std::vector<std::string>> items;  // empty for an item without fixed values
    Arity arity;
    ValueKind kind;
    bool repeatable;
    std::string section;
    bool passedByMake;
};

// `text` with "{leave-effects}" and "{entry-effects}" replaced by the names of the effects.
std::string ExpandOptionText(std::string_view text);
// "486|pentium|286" into its words.
std::vector<std::string> SplitChoices(std::string_view choices);

template <typename Target>
OptionWords WordsOf(const OptionRow<Target>& row) {
    OptionWords w{
        row.name,
        row.alias ? row.alias : "",
        "",
        ExpandOptionText(row.help),
        row.manual ? ExpandOptionText(row.manual) : "",
        row.choices ? SplitChoices(ExpandOptionText(row.choices)) : std::vector<std::string>{},
        {},
        row.arity,
        row.kind,
        row.repeatable,
        row.section,
        row.notInMake == nullptr};
    if (row.items) {
        const std::string items = ExpandOptionText(row.items);
        for (size_t start = 0;;) {
            const size_t comma = items.find(',', start);
            const std::string item = items.substr(start, comma - start);
            w.items.push_back(item.empty() ? std::vector<std::string>{} : SplitChoices(item));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    if (row.values) {
        w.values = row.values;
    } else if (row.choices) {
        w.values = ExpandOptionText(row.choices);
    }
    return w;
}

template <typename Target>
std::vector<OptionWords> WordsOf(std::span<const OptionRow<Target>> rows) {
    std::vector<OptionWords> words;
    for (const auto& row : rows) words.push_back(WordsOf(row));
    return words;
}

template <typename Target>
const OptionRow<Target>* FindOption(std::span<const OptionRow<Target>> rows,
                                    std::string_view word) {
    for (const auto& row : rows)
        if (word == row.name || (row.alias != nullptr && word == row.alias)) return &row;
    return nullptr;
}

// A word of the command line: an option's name, and the value given with it as "--name=value".
struct OptionWord {
    std::string name;
    std::optional<std::string> value;
};
OptionWord SplitOptionWord(std::string_view word);

// Takes the option's values: the one given with its name, and the words that follow argv[i],
// moving i past them; false with `error` set when they are missing ("--trace needs a value") or
// a value is given to an option that takes none.
bool TakeOptionValues(const OptionWord& word, Arity arity, const char* valueNames, int argc,
                      char** argv, int& i, std::vector<std::string>& values, std::string& error);
// For an option of one value whose fixed choices are all it takes: false with `error` naming
// them when `value` is none of them ("--aspect is 4:3 or square, not '16:9'").
bool IsOneOfChoices(const char* name, const char* choices, const std::string& value,
                    std::string& error);
template <typename Target>
bool TakeOptionValues(const OptionRow<Target>& row, const OptionWord& word, int argc, char** argv,
                      int& i, std::vector<std::string>& values, std::string& error) {
    return TakeOptionValues(word, row.arity, row.values, argc, argv, i, values, error) &&
           (row.arity != Arity::kOne || row.choices == nullptr || row.moreThanChoices ||
            IsOneOfChoices(row.name, row.choices, values[0], error));
}

// The help lines of the options: headings where the section changes, each option with its
// values and help, wrapped to 80 columns.
std::string OptionHelp(const std::vector<OptionWords>& options);
// `text` as lines of at most 80 columns, `indent` columns in ("\n" breaks a line): by default
// the second column of the options' help, 0 for prose.
std::string HelpLines(const std::string& text, size_t indent = 27);

// Setters for the rows: a flag that sets a member, a value stored as given.
template <auto Member, auto Value, typename Target>
bool SetTo(Target& target, OptionValues, std::string&) {
    target.*Member = Value;
    return true;
}
template <auto Member, typename Target>
bool SetText(Target& target, OptionValues values, std::string&) {
    target.*Member = values[0];
    return true;
}

}  // namespace host
