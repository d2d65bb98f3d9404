/*
 * Turns words of the command line into option names and values, and lays out the options' help in
 * two columns. A word is first cut into name and value; TakeOptionValues then adds the following
 * words that the arity asks for and moves the caller's index past them, and a fixed-choice value
 * is compared with the list once its placeholders are expanded. Nothing is kept between calls, and
 * a refused word comes back as false with a message in `error`.
 */
#include "host/cli/option_table.h"

#include "authoring/settings.h"

namespace host {

namespace {

constexpr size_t kHelpIndent = 27, kHelpWidth = 80;

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, or the loop would not end.
void ReplaceAll(std::string& text, std::string_view from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// One paragraph (no line breaks of its own) as lines of at most 80 columns, each `indent`
// columns in, broken after a "|" or a blank.
std::string WrapParagraph(const std::string& text, size_t indent) {
    const size_t width = kHelpWidth - indent;
    std::string lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.size();
        if (end - start > width) {
            // The break falls after the last bar or blank within `width` columns, 53 at the help's
            // indent of 27. When there is none, npos + 1 wraps to 0, and the next line cuts the
            // long word at the full width.
            end = text.find_last_of("| ", start + width - 1) + 1;
            if (end <= start) end = start + width;
        }
        size_t last = end;
        while (last > start && text[last - 1] == ' ') --last;
        lines += std::string(indent, ' ') + text.substr(start, last - start) + "\n";
        start = end;
        while (start < text.size() && text[start] == ' ') ++start;
    }
    return lines;
}

}  // namespace

std::string ExpandOptionText(std::string_view text) {
    std::string expanded(text);
    if (expanded.find('{') == std::string::npos) return expanded;
    ReplaceAll(expanded, "{leave-effects}", authoring::LeaveEffectNames());
    ReplaceAll(expanded, "{entry-effects}", authoring::EntryEffectNames());
    return expanded;
}

std::vector<std::string> SplitChoices(std::string_view choices) {
    std::vector<std::string> words;
    size_t start = 0;
    for (;;) {
        const size_t bar = choices.find('|', start);
        // A count of npos takes the rest. "486|pentium|286" has bars at 3 and 11, so the words
        // start at 0, 4 and 12; empty text gives one empty word.
        words.emplace_back(
            choices.substr(start, bar == std::string_view::npos ? bar : bar - start));
        if (bar == std::string_view::npos) return words;
        start = bar + 1;
    }
}

bool IsOneOfChoices(const char* name, const char* choices, const std::string& value,
                    std::string& error) {
    const std::vector<std::string> words = SplitChoices(ExpandOptionText(choices));
    for (const std::string& w : words)
        if (value == w) return true;
    error = std::string(name) + " is ";
    // Three words read "486, pentium or 286", two read "4:3 or square".
    for (size_t k = 0; k < words.size(); ++k)
        error += (k == 0 ? "" : k + 1 == words.size() ? " or " : ", ") + words[k];
    if (!value.empty()) error += ", not '" + value + "'";
    return false;
}

OptionWord SplitOptionWord(std::string_view word) {
    const size_t equals = word.find('=');
    // Only the first "=" divides, so "--show=a=b" has the value "a=b". "--show=" has a value that
    // is present but empty, which still counts as given.
    if (word.substr(0, 2) != "--" || equals == std::string_view::npos)
        return {std::string(word), {}};
    return {std::string(word.substr(0, equals)), std::string(word.substr(equals + 1))};
}

bool TakeOptionValues(const OptionWord& word, Arity arity, const char* valueNames, int argc,
                      char** argv, int& i, std::vector<std::string>& values, std::string& error) {
    values.clear();
    if (word.value) {
        if (arity == Arity::kNone) {
            error = word.name + " takes no value, not '" + *word.value + "'";
            return false;
        }
        values.push_back(*word.value);
    }
    switch (arity) {
        case Arity::kNone:
            return true;
        case Arity::kOptional:
            // An empty next word is taken too, since its first character is the terminating zero
            // and not "-".
            if (values.empty() && i + 1 < argc && argv[i + 1][0] != '-')
                values.emplace_back(argv[++i]);
            return true;
        case Arity::kOne:
            if (values.empty()) {
                if (i + 1 >= argc) {
                    error = word.name + " needs a value";
                    return false;
                }
                values.emplace_back(argv[++i]);
            }
            return true;
        case Arity::kTwo: {
            // A value joined with "=" counts as the first of the two: "--screenshot-at=2.5 a.png"
            // lacks one more. The check comes before any word is taken, so `i` stays put on
            // failure.
            const int missing = 2 - static_cast<int>(values.size());
            if (i + missing >= argc) {
                std::string both = valueNames ? valueNames : "two values";
                ReplaceAll(both, " ", " and ");
                error = word.name + " needs " + both;
                return false;
            }
            for (int k = 0; k < missing; ++k) values.emplace_back(argv[++i]);
            return true;
        }
    }
    return false;
}

std::string HelpLines(const std::string& text, size_t indent) {
    std::string lines;
    size_t start = 0;
    for (;;) {
        // An empty paragraph yields no line at all, so a doubled "\n" in the text makes no blank
        // line.
        const size_t end = text.find('\n', start);
        lines +=
            WrapParagraph(text.substr(start, end == std::string::npos ? end : end - start), indent);
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

std::string OptionHelp(const std::vector<OptionWords>& options) {
    std::string help;
    const std::string* section = nullptr;
    for (const OptionWords& o : options) {
        // Only the previous row's heading is compared, so rows of one section must stand together
        // or the heading is printed again.
        if (section == nullptr || *section != o.section) {
            if (section != nullptr) help += "\n";
            if (!o.section.empty()) help += o.section + ":\n";
            section = &o.section;
        }
        std::string left = "  " + (o.alias.empty() ? "" : o.alias + ", ") + o.name;
        if (!o.values.empty())
            left += " " + (o.arity == Arity::kOptional ? "[" + o.values + "]" : o.values);
        const std::string lines =
            HelpLines(o.help + (o.repeatable ? " (repeatable)" : ""), kHelpIndent);
        // "  --scale N" is 11 columns and gets 16 blanks before the help, whose own first indent
        // is cut off; that cut needs a help text that is not empty. "  --screenshot-at SECONDS
        // FILE.png" is 34 columns and stands on a line of its own.
        if (left.size() < kHelpIndent) {
            help += left + std::string(kHelpIndent - left.size(), ' ') + lines.substr(kHelpIndent);
        } else {
            help += left + "\n" + lines;
        }
    }
    return help;
}

}  // namespace host
