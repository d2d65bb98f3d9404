// The tables of options: each name once, every fixed value a row offers accepted by its own
// setter, make's pass-through and refusals, and the help made from the rows.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/cli/make_options.h"
#include "host/cli/options.h"

namespace {

// The pointers lead into the strings of `words`, which must stay alive and unchanged while the
// list is in use. No null pointer closes the list, so the count has to be passed along with it.
std::vector<char*> Argv(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    return argv;
}

template <typename Target>
void ExpectNamesOnce(std::span<const host::OptionRow<Target>> rows) {
    // Names and aliases go into one set, so an alias that equals another row's name is caught as
    // well as two equal names.
    std::set<std::string> seen;
    for (const auto& row : rows) {
        EXPECT_TRUE(seen.insert(row.name).second) << row.name;
        if (row.alias) {
            EXPECT_TRUE(seen.insert(row.alias).second) << row.alias;
        }
        EXPECT_NE(row.set, nullptr) << row.name;
        // Reads the first character of the help text: a row must have one, and it may not be
        // empty.
        EXPECT_NE(*row.help, 0) << row.name;
    }
}

// Whether make has a row of its own in place of vgashow's.
bool MakeShadows(const std::string& name) {
    // These two are the names that both tables may hold, so the tests below leave them out when
    // they look for clashes and refusals.
    return name == "--help" || name == "--version";
}

TEST(OptionTable, EachNameOnceAndMakeShadowsOnlyHelpAndVersion) {
    ExpectNamesOnce(host::OptionTable());
    ExpectNamesOnce(host::MakeOptionTable());
    for (const auto& row : host::MakeOptionTable()) {
        if (MakeShadows(row.name)) continue;
        // A shared name would be taken by make's own row, and the option of vgashow could no
        // longer be passed on through make.
        EXPECT_EQ(host::FindOption(host::OptionTable(), row.name), nullptr)
            << row.name << " of make hides vgashow's";
    }
}

// What completions offer must parse: each fixed value of a row, set alone.
template <typename Target>
void ExpectChoicesAccepted(std::span<const host::OptionRow<Target>> rows) {
    for (const auto& row : rows) {
        const host::OptionWords words = host::WordsOf(row);
        for (const std::string& choice : words.choices) {
            SCOPED_TRACE(std::string(row.name) + " " + choice);
            // A fresh target for each choice, so that a value is not accepted merely because of
            // what an earlier one had set.
            Target target;
            std::string error;
            const std::vector<std::string> values{choice};
            EXPECT_TRUE(row.set(target, values, error)) << error;
        }
    }
}

TEST(OptionTable, EveryFixedValueIsAccepted) {
    ExpectChoicesAccepted(host::OptionTable());
    ExpectChoicesAccepted(host::MakeOptionTable());
    const auto* opening = host::FindOption(host::MakeOptionTable(), "--opening");
    ASSERT_NE(opening, nullptr);
    // Guards against a list that comes back empty, for which the loop over the choices would pass
    // without checking anything.
    EXPECT_EQ(host::WordsOf(*opening).choices.size(), 7u) << "the leave effects' names";
}

// The items a list's completion offers, each put in its place in the built-in settings.
TEST(OptionTable, EveryItemOfAListIsAccepted) {
    const auto* settings = host::FindOption(host::OptionTable(), "--settings");
    ASSERT_NE(settings, nullptr);
    const auto items = host::WordsOf(*settings).items;
    // One list of choices for each of the five settings; the loop below uses the same index for
    // the list and for the byte it replaces.
    ASSERT_EQ(items.size(), 5u);
    for (size_t k = 0; k < items.size(); ++k) {
        for (const std::string& choice : items[k]) {
            // Start from a full set of values and replace one. For k = 1 and a choice X, the
            // joined text is 03,X,02,17,01, so a failure points to X and not to its neighbours.
            std::vector<std::string> bytes{"03", "03", "02", "17", "01"};
            bytes[k] = choice;
            std::string value;
            for (const std::string& b : bytes) value += (value.empty() ? "" : ",") + b;
            SCOPED_TRACE(value);
            host::Options o;
            std::string error;
            EXPECT_TRUE(settings->set(o, std::vector<std::string>{value}, error)) << error;
        }
    }
    EXPECT_EQ(items[1].size(), 4u) << "the entry effects' names";
}

TEST(OptionTable, ValuesAreTakenByArity) {
    struct Case {
        std::vector<std::string> words;
        std::string error;  // empty: parses
    };
    // Between them the cases cover options with no value, an optional one, one and two. An
    // optional value is left out when the next word is another option, while a required value
    // takes the next word whatever it looks like. The exact error text is part of what is checked.
    const std::vector<Case> cases = {
        {{"vgashow", "--terminal", "--headless"}, ""},
        {{"vgashow", "--terminal", "pixels"}, ""},
        {{"vgashow", "--terminal", "bogus"},
         "--terminal is followed by cells or pixels, not 'bogus'"},
        {{"vgashow", "--screenshot-at", "5"}, "--screenshot-at needs SECONDS and FILE.png"},
        {{"vgashow", "--trace"}, "--trace needs a value"},
        {{"vgashow", "--show", "--headless"}, ""},  // a value may begin with "-"
        {{"vgashow", "play"}, "unexpected argument 'play' (see vgashow --help)"},
        {{"vgashow", "-x"}, "unknown option '-x' (see vgashow --help)"},
        // A value given with the name.
        {{"vgashow", "--profile=286"}, ""},
        {{"vgashow", "--profile="}, "--profile is 486, pentium or 286"},
        {{"vgashow", "--terminal=pixels", "--headless"}, ""},
        {{"vgashow", "--screenshot-at=2"}, "--screenshot-at needs SECONDS and FILE.png"},
        {{"vgashow", "--quiet=yes"}, "--quiet takes no value, not 'yes'"},
        {{"vgashow", "--bogus=1"}, "unknown option '--bogus=1' (see vgashow --help)"},
        {{"vgashow", "-h=1"}, "unknown option '-h=1' (see vgashow --help)"},
    };
    // Taken by copy, because Argv needs strings it can point into as writable text and the table
    // is const.
    for (Case c : cases) {
        SCOPED_TRACE(c.words.back());
        std::string error;
        auto argv = Argv(c.words);
        const auto options = host::ParseOptions(static_cast<int>(argv.size()), argv.data(), error);
        // Parsing must succeed exactly when no error is expected; the next line then also requires
        // the error text to stay empty on success.
        EXPECT_EQ(options.has_value(), c.error.empty());
        EXPECT_EQ(error, c.error);
    }
    // One command line that mixes the forms. The first value of --screenshot-at comes after its
    // equals sign and the second from the next word, and --trace=t=1.jsonl is split at its first
    // equals sign only.
    std::vector<std::string> words{"vgashow", "--terminal", "pixels",     "--screenshot-at=2",
                                   "a.png",   "--show",     "--headless", "--trace=t=1.jsonl"};
    auto argv = Argv(words);
    std::string error;
    const auto o = host::ParseOptions(static_cast<int>(argv.size()), argv.data(), error);
    ASSERT_TRUE(o) << error;
    // Still the terminal, because the word --headless further on is taken as the file of --show
    // and does not act as an option.
    EXPECT_EQ(o->frontend, host::FrontendKind::kTerminal);
    EXPECT_EQ(o->terminalMode, host::TerminalMode::kPixels);
    ASSERT_EQ(o->screenshots.size(), 1u);
    EXPECT_EQ(o->screenshots[0].file, "a.png");
    EXPECT_EQ(o->showFile, "--headless");
    EXPECT_EQ(o->traceFile, "t=1.jsonl");
}

TEST(OptionTable, MakePassesOnWhatItsRowSaysAndRefusesTheRest) {
    // The bare --terminal is followed by -o, which must be read as make's own option and not as a
    // terminal mode.
    std::vector<std::string> words{"make",       "--headless", "--press-enter-at", "6",
                                   "--profile",  "286",        "--opening",        "melt",
                                   "--terminal", "-o",         "a.show",           "--quiet"};
    auto argv = Argv(words);
    host::MakeArguments a;
    std::string error;
    ASSERT_TRUE(host::ParseMakeArguments(static_cast<int>(argv.size()), argv.data(), a, error))
        << error;
    // Both --headless and --terminal are given; the later one decides.
    EXPECT_EQ(a.options.frontend, host::FrontendKind::kTerminal);
    EXPECT_EQ(a.options.pressEnterAt, 6.0);
    EXPECT_EQ(a.options.profile, "286");
    EXPECT_TRUE(a.options.quiet);
    // The name given to --opening ends up as a number in the first byte of the recipe's settings:
    // melt is 1.
    EXPECT_EQ(a.recipe.settings[0], 1);
    EXPECT_EQ(a.outputs, std::vector<std::string>{"a.show"});

    size_t refused = 0;
    for (const auto& row : host::OptionTable()) {
        // Rows without a reason in notInMake are passed on, and the shadowed names are answered by
        // make's own rows, so neither kind is refused.
        if (row.notInMake == nullptr || MakeShadows(row.name)) continue;
        ++refused;
        // Two words follow the name, enough for an option that takes two values, so the error is
        // the refusal and not a complaint about a missing value.
        std::vector<std::string> args{"make", row.name, "x.html", "y"};
        auto argv2 = Argv(args);
        host::MakeArguments b;
        EXPECT_FALSE(host::ParseMakeArguments(4, argv2.data(), b, error)) << row.name;
        // Finding the text at position 0 is a test for a prefix: the row's own reason follows it
        // and is left open here.
        EXPECT_EQ(error.rfind(std::string(row.name) + " is not an option of vgashow make: ", 0), 0u)
            << error;
    }
    // The loop above would pass on a table with no refusals in it, so a least number is asked for.
    EXPECT_GE(refused, 5u) << "--show, --settings and the exports";
    for (const char* word : {"--export-html", "--export-driver"}) {
        const auto* row = host::FindOption(host::OptionTable(), word);
        ASSERT_NE(row, nullptr);
        EXPECT_NE(row->notInMake, nullptr) << word << " would pass silently to --play";
    }
}

// Whether a line of `help` lists `name` in its first column.
bool Lists(const std::string& help, const std::string& name) {
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        // The first column ends at the first run of three spaces. A line indented by three or more
        // gives an empty column, so the continued text of a description does not count as listing
        // an option.
        const std::string left = line.substr(0, line.find("   "));
        // Three forms count: the name alone, the name after its alias as in "-h, --help", and the
        // name followed by a space and its values. The space keeps a longer name that begins the
        // same way from matching in that last form.
        if (left == "  " + name || left.find(", " + name) != std::string::npos ||
            left.rfind("  " + name + " ", 0) == 0)
            return true;
    }
    return false;
}

// Every row in its command's help; no help line wider than a terminal of 80 columns.
TEST(OptionTable, HelpListsEveryRowWithin80Columns) {
    const std::string help = host::UsageText(), make = host::MakeUsageText();
    for (const auto& row : host::OptionTable()) {
        EXPECT_TRUE(Lists(help, row.name)) << row.name;
        // The comparison works both ways: make's help must show each option that make passes on or
        // has as its own, and must leave out the ones it refuses.
        EXPECT_EQ(Lists(make, row.name), row.notInMake == nullptr || MakeShadows(row.name))
            << row.name;
    }
    for (const auto& row : host::MakeOptionTable()) EXPECT_TRUE(Lists(make, row.name)) << row.name;
    for (const std::string* text : {&help, &make}) {
        std::istringstream lines(*text);
        for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    }
}

}  // namespace
