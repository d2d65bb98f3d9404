// vgashow_docs: the manual pages and the shell completions of vgashow, made at build time from
// the commands' tables of options.
//
//   vgashow_docs man OUTPUT TEMPLATE VERSION        vgashow(1) from its template
//   vgashow_docs make-man OUTPUT TEMPLATE VERSION   vgashow-make(1)
//   vgashow_docs bash|zsh|fish OUTPUT               the completion script
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/cli/make_options.h"
#include "host/cli/options.h"

namespace {

using host::Arity;
using host::OptionWords;
using host::ValueKind;

// Returned by value, so callers may move entries out of the list without touching the table.
std::vector<OptionWords> MainOptions() {
    return host::WordsOf(host::OptionTable());
}
std::vector<OptionWords> MakeOptions() {
    return host::WordsOf(host::MakeOptionTable());
}
// Keeps the order of vgashow's table. It serves both the names listed in the manual and the
// completions after `vgashow make`.
std::vector<OptionWords> PassedByMake() {
    std::vector<OptionWords> passed;
    for (OptionWords& w : MainOptions())
        if (w.passedByMake) passed.push_back(std::move(w));
    return passed;
}
// What a shell offers after `vgashow make`: make's options and those it passes on.
std::vector<OptionWords> AllOfMake() {
    std::vector<OptionWords> all = MakeOptions();
    for (OptionWords& w : PassedByMake()) all.push_back(std::move(w));
    return all;
}

// The search goes on after the inserted text, so `to` may contain `from`: doubling each backslash
// ends as it should. `from` must not be empty, because an empty text is found at every position
// and the loop would not end.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// --- Manual pages (man(7) macros). ---

// Text for roff: backslashes escaped, an option's name never hyphenated and its dashes as minus
// signs, which the page does not break a line at (words such as "fade-out" keep their hyphens),
// "\n" a line break, and a line that would begin with a control character guarded.
std::string Roff(const std::string& text) {
    std::string out;
    bool inOption = false;  // in a word that begins with "-"
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A dash opens an option only at the start of the text or after a blank, bracket, quote,
        // comma, slash or bar. In "--font-fit" the first dash sets inOption, and the later ones
        // keep it because a dash does not end the word. In "columns 1-3" the dash follows a digit,
        // so it stays a plain hyphen.
        if (c == '-' &&
            (i == 0 || std::string(" (\"',/[|").find(text[i - 1]) != std::string::npos)) {
            inOption = true;
            out += "\\%";  // not hyphenated either
        } else if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
            inOption = false;
        // Tested for every character, also right after \% was written, so an option's first dash
        // gives "\%\-".
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-' && inOption) {
            out += "\\-";
        } else if (c == '\n') {
            out += "\n.br\n";
        } else {
            out += c;
        }
    }
    // A second pass, because the first one creates lines of its own. roff takes a line that begins
    // with a dot or an apostrophe as a request and would swallow it: help such as ".cmf, .mid
    // converted" would vanish from the page. The zero-width \& in front makes it text. The ".br"
    // lines that the first pass put in are meant as requests and are left alone.
    std::string guarded;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (!guarded.empty()) guarded += "\n";
        if (!line.empty() && (line[0] == '\'' || (line[0] == '.' && line != ".br")))
            guarded += "\\&";
        guarded += line;
    }
    return guarded;
}

// A name's dashes, all of them minus signs, and the name never hyphenated.
std::string RoffName(const std::string& name) {
    std::string out = "\\%";
    for (char c : name) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

// ".TP" and the option's line: its names in bold, its values in italics (fixed ones in bold).
std::string RoffOption(const OptionWords& o) {
    // .TP takes the next line as the tag and what follows as the indented text, so names and
    // values must stay on one line. The further text goes under .IP, which keeps the indent.
    std::string line = ".TP\n";
    if (!o.alias.empty()) line += "\\fB" + RoffName(o.alias) + "\\fR, ";
    line += "\\fB" + RoffName(o.name) + "\\fR";
    if (!o.values.empty()) {
        std::string values;
        // Values are fixed when their names are just the choices, and are then bold as words to
        // type. "1..23|auto|none" of --prompt-row differs from its list of choices, so it is set
        // in italics.
        const bool fixed = !o.choices.empty() && host::SplitChoices(o.values) == o.choices;
        for (const std::string& word : host::SplitChoices(o.values)) {
            if (!values.empty()) values += "|";
            values += (fixed ? "\\fB" : "\\fI") + Roff(word) + "\\fR";
        }
        // Closes the italics before the blank and opens them again after it, so that the two
        // values read as two words. It must come after the loop, which wraps a whole "SECONDS
        // FILE.png" in one pair of font changes.
        ReplaceAll(values, " ", "\\fR \\fI");  // "SECONDS FILE.png": two values
        line += " " + (o.arity == Arity::kOptional ? "[" + values + "]" : values);
    }
    line += "\n" + Roff(o.help) + (o.repeatable ? " (repeatable)" : "") + ".\n";
    if (!o.manual.empty()) line += ".IP\n" + Roff(o.manual) + "\n";
    return line;
}

std::string RoffOptions(const std::vector<OptionWords>& options) {
    std::string text;
    // Points into `options`, which does not change during the loop. Null marks the first option,
    // which gets a heading whatever its section is, even an empty one.
    const std::string* section = nullptr;
    for (const OptionWords& o : options) {
        if (section == nullptr || *section != o.section) {
            text += ".SS " + Roff(o.section.empty() ? "Information" : o.section) + "\n";
            section = &o.section;
        }
        text += RoffOption(o);
    }
    // The placeholder's own line in the template brings the line end, so keeping this one would
    // leave an empty line in the page.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Read in binary and whole, so the template's line ends reach the page as they are. False only
// when the file cannot be opened.
bool ReadTemplate(const char* path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

// The page from its template: "@OPTIONS@", "@PASSED@" (the options make passes on, by name) and
// "@VERSION@" filled in.
int PrintManual(const char* templatePath, const std::string& version, bool make) {
    // The template is read before anything is printed, so a failure leaves the output empty, and
    // the exit code 1 makes main remove it.
    std::string page;
    if (!ReadTemplate(templatePath, page)) {
        std::fprintf(stderr, "vgashow_docs: cannot read %s\n", templatePath);
        return 1;
    }
    // The order counts: text put in by one step is searched by the later ones, so an option's help
    // must not hold "@PASSED@".
    ReplaceAll(page, "@VERSION@", version);
    ReplaceAll(page, "@OPTIONS@", RoffOptions(make ? MakeOptions() : MainOptions()));
    std::string passed;
    // One .B request a line, with the comma at the end of the line before, so "@PASSED@" must
    // start a line of the template: roff knows a request only there.
    for (const OptionWords& o : PassedByMake())
        passed += std::string(passed.empty() ? "" : ",\n") + ".B " + RoffName(o.name);
    ReplaceAll(page, "@PASSED@", passed);
    std::fputs(page.c_str(), stdout);
    return 0;
}

// --- Completions. ---

std::string Join(const std::vector<std::string>& words, const std::string& between) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : between) + w;
    return text;
}

// The alias goes before the name, and each is a word of its own in the list the shell offers.
std::vector<std::string> NamesOf(const std::vector<OptionWords>& options) {
    std::vector<std::string> names;
    for (const OptionWords& o : options) {
        if (!o.alias.empty()) names.push_back(o.alias);
        names.push_back(o.name);
    }
    return names;
}

// The help's first clause, for a completion menu.
std::string Summary(const std::string& help) {
    // Without a semicolon or line break the whole help is taken. A text over 60 characters is cut
    // at the last blank up to position 57, so that with the dots it has at most 60. The help of
    // --picture is cut at position 52, after ".XB,", and comes to 55. A long text without a blank
    // there is not cut, but still gets the dots.
    std::string text = help.substr(0, help.find_first_of(";\n"));
    if (text.size() > 60) text = text.substr(0, text.rfind(' ', 57)) + "...";
    return text;
}

// `text` inside single quotes of a shell.
std::string ShellQuoted(const std::string& text) {
    // Nothing can be escaped inside single quotes, so each apostrophe closes them, adds an escaped
    // one and opens them again: "the show's font" becomes 'the show'\''s font'.
    std::string quoted = text;
    ReplaceAll(quoted, "'", "'\\''");
    return "'" + quoted + "'";
}

// The items of a list, each its values joined by blanks, as quoted arguments ("" for a free one);
// `quote` quotes one.
std::string ItemArguments(const OptionWords& o, std::string (*quote)(const std::string&)) {
    // Each argument starts with a blank, so the result can follow a command name directly. A free
    // item still gives an empty quoted argument; without it, the items after it would move up one
    // place and be offered for the wrong position.
    std::string arguments;
    for (const auto& item : o.items) arguments += " " + quote(Join(item, " "));
    return arguments;
}

// For arguments that will stand inside single quotes, as in the zsh and fish scripts. Nothing is
// escaped, so the values must hold no double quote, dollar sign, backquote or backslash.
std::string DoubleQuoted(const std::string& text) {
    return "\"" + text + "\"";
}

// bash: case arms on the word before (the option whose value is completed), and on the one
// before that for the second value of a two-value option; else the options of the command.
// Options completed alike share an arm.
struct BashArm {
    std::string reply;
    std::vector<std::string> patterns;
};

// Looks for an arm with the very same reply and opens a new one at the end if there is none, so
// arms keep the order in which they first came up. Patterns look like "make:--output": the command
// is part of them, because one name may take different values in the two commands.
void AddToArm(std::vector<BashArm>& arms, const std::string& reply, const std::string& command,
              const OptionWords& o) {
    auto arm = arms.begin();
    while (arm != arms.end() && arm->reply != reply) ++arm;
    if (arm == arms.end()) arm = arms.insert(arms.end(), BashArm{reply, {}});
    arm->patterns.push_back(command + ":" + o.name);
    if (!o.alias.empty()) arm->patterns.push_back(command + ":" + o.alias);
}

// With "filenames", bash puts a slash after directories and quotes special characters. A bash
// without compopt would print an error into the prompt, so its message is thrown away and the
// completion goes on.
std::string BashFiles(const char* generator) {
    return std::string("compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen ") + generator +
           " -- \"$cur\")); return";
}

// The order of the tests is the order of preference: named choices, then the items of a list, then
// the kind of the value. Options without a value get no arm, so after them the script goes on to
// offer the options.
void AddValueArms(std::vector<BashArm>& arms, const std::string& command,
                  const std::vector<OptionWords>& options) {
    for (const OptionWords& o : options) {
        if (o.arity == Arity::kNone) continue;
        // Free text still needs an arm: without one the script would run on and offer option names
        // where a value belongs.
        std::string reply = "return";  // free text: nothing to offer
        if (!o.choices.empty()) {
            reply = "COMPREPLY=($(compgen -W " + ShellQuoted(Join(o.choices, " ")) +
                    " -- \"$cur\")); return";
        } else if (!o.items.empty()) {
            // ShellQuoted serves here because the call stands in the script as plain code, not
            // inside other quotes.
            reply = "_vgashow_items \"$cur\"" + ItemArguments(o, ShellQuoted) + "; return";
        } else if (o.arity != Arity::kTwo && o.kind == ValueKind::kFile) {
            reply = BashFiles("-f");
        } else if (o.arity != Arity::kTwo && o.kind == ValueKind::kDirectory) {
            reply = BashFiles("-d");
        } else if (o.arity != Arity::kTwo && o.kind == ValueKind::kCommand) {
            reply = BashFiles("-c");
        }
        // A value that may be left out is offered, and the options when the word begins with "-".
        if (o.arity == Arity::kOptional) reply = "[[ $cur == -* ]] || { " + reply + "; }";
        // By now an optional value's reply is wrapped: for a word that begins with a dash it does
        // nothing and does not return, so the script goes on to the option names.
        AddToArm(arms, reply, command, o);
    }
}

// These arms are matched against the word two back, so in `--name SECONDS FILE` they apply while
// FILE is typed. A second value is offered as a file unless its kind is a directory.
void AddSecondValueArms(std::vector<BashArm>& arms, const std::string& command,
                        const std::vector<OptionWords>& options) {
    for (const OptionWords& o : options) {
        if (o.arity != Arity::kTwo) continue;
        AddToArm(arms, BashFiles(o.kind == ValueKind::kDirectory ? "-d" : "-f"), command, o);
    }
}

std::string BashCase(const std::string& word, const std::vector<BashArm>& arms) {
    std::string text = "    case " + word + " in\n";
    for (const BashArm& arm : arms)
        text += "        " + Join(arm.patterns, " | ") + ")\n            " + arm.reply + " ;;\n";
    return text + "    esac\n";
}

// The arms for the word just before are printed first, and their replies return, so an option
// right before the cursor wins over a two-value option further back. The four texts must be passed
// in the order of the %s in the script.
void PrintBash() {
    const auto main = MainOptions(), make = AllOfMake();
    std::vector<BashArm> values, secondValues;
    AddValueArms(values, "main", main);
    AddValueArms(values, "make", make);
    AddSecondValueArms(secondValues, "main", main);
    AddSecondValueArms(secondValues, "make", make);
    // The script is a printf format, so a percent sign meant for bash is written twice:
    // "${word%%,*}" reaches the file with one and cuts off only the last item. For "a,b,c", `done`
    // becomes "a,b," and n is 3, which picks the third argument's values; compgen puts "a,b," back
    // in front of each. No blank is added afterwards, so that another comma can follow. "make"
    // counts as the command only from the second word on, and is itself offered only as the first.
    std::printf(
        "# bash completion for vgashow, made from its table of options.\n"
        "# The item of a comma-separated list being typed ($1): each further argument the values "
        "of an item.\n"
        "_vgashow_items() {\n"
        "    local word=$1 done=\"\" commas=${1//[^,]/}\n"
        "    shift\n"
        "    [[ $word == *,* ]] && done=${word%%,*},\n"
        "    local n=$((${#commas} + 1))\n"
        "    ((n <= $#)) || return\n"
        "    compopt -o nospace 2>/dev/null\n"
        "    COMPREPLY=($(compgen -P \"$done\" -W \"${!n}\" -- \"${word##*,}\"))\n"
        "}\n"
        "_vgashow() {\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=\"\" before=\"\" command=main\n"
        "    ((COMP_CWORD >= 1)) && prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
        "    ((COMP_CWORD >= 2)) && before=${COMP_WORDS[COMP_CWORD - 2]}\n"
        "    ((COMP_CWORD >= 2)) && [[ ${COMP_WORDS[1]} == make ]] && command=make\n"
        "    COMPREPLY=()\n"
        "%s%s"
        "    if [[ $command == make ]]; then\n"
        "        COMPREPLY=($(compgen -W %s -- \"$cur\"))\n"
        "    else\n"
        "        local words=%s\n"
        "        ((COMP_CWORD == 1)) && words=\"make $words\"\n"
        "        COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
        "    fi\n"
        "}\n"
        "complete -F _vgashow vgashow\n",
        BashCase("$command:$prev", values).c_str(),
        BashCase("$command:$before", secondValues).c_str(),
        ShellQuoted(Join(NamesOf(make), " ")).c_str(),
        ShellQuoted(Join(NamesOf(main), " ")).c_str());
}

// zsh: the entries of _arguments, one an option.
std::string ZshArguments(const std::vector<OptionWords>& options) {
    std::string arguments;
    for (const OptionWords& o : options) {
        std::string description = Summary(o.help);
        // In _arguments the description stands between brackets, so brackets inside it are
        // escaped. Backslashes come first; done later, they would also double the ones just added
        // for the brackets.
        ReplaceAll(description, "\\", "\\\\");
        ReplaceAll(description, "[", "\\[");
        ReplaceAll(description, "]", "\\]");
        std::string action;
        if (!o.choices.empty()) {
            action = "(" + Join(o.choices, " ") + ")";
            // A colon separates the fields of an _arguments entry, so one inside a choice has to
            // be escaped.
            ReplaceAll(action, ":", "\\:");
        } else if (!o.items.empty()) {
            // The leading blank tells _arguments to call the function with these arguments alone,
            // without adding its own. The double quotes sit inside the single quotes that
            // ShellQuoted puts around the entry.
            action = " _vgashow_items" + ItemArguments(o, DoubleQuoted);  // called as it stands
        } else if (o.kind == ValueKind::kFile) {
            action = "_files";
        } else if (o.kind == ValueKind::kDirectory) {
            action = "_files -/";
        } else if (o.kind == ValueKind::kCommand) {
            action = "_command_names -e";
        } else {
            // A lone blank as action makes zsh show the message and offer no matches, which suits
            // free text.
            action = " ";
        }
        std::string values;
        // The message above the values: their name, or the option's for fixed choices.
        std::string first = o.values.substr(0, o.values.find(' '));
        // A list such as "1..23|auto|none" makes a poor heading, so the option's name without its
        // dashes is used: "prompt-row".
        if (first.find('|') != std::string::npos)
            first = o.name.substr(o.name.find_first_not_of('-'));
        switch (o.arity) {
            case Arity::kNone:
                break;
            case Arity::kOne:
                values = ":" + first + ":" + action;
                break;
            // The doubled colon marks the value as one that may be left out.
            case Arity::kOptional:
                values = "::" + first + ":" + action;
                break;
            case Arity::kTwo:
                // Two value fields: the first has a blank as action and so just shows its name,
                // and the second gets the action. "SECONDS FILE.png" with files gives ":SECONDS:
                // :FILE.png:_files". The values of a two-value option must therefore be two names
                // with one blank between them.
                values =
                    ":" + first + ": :" + o.values.substr(o.values.find(' ') + 1) + ":" + action;
                break;
        }
        const std::string star = o.repeatable ? "*" : "";
        std::string argument;
        if (!o.alias.empty()) {
            // The braces stay outside the quotes, so that zsh expands them into one entry a name:
            // '(-h --help)'{-h,--help}'[this text]' becomes two entries. The names in parentheses
            // are no longer offered once one of them has been typed.
            argument = "'(" + o.alias + " " + o.name + ")'" + star + "{" + o.alias + "," + o.name +
                       "}" + ShellQuoted("[" + description + "]" + values);
        } else {
            argument = ShellQuoted(star + o.name + "[" + description + "]" + values);
        }
        arguments += "    " + argument + "\n";
    }
    return arguments;
}

// After `vgashow make` the script drops the first word and lowers CURRENT by the same one, so that
// _arguments sees "make" as the command and counts positions from there. CURRENT must be above 2,
// so the word "make" itself is still completed by the main list. In a comma-separated list,
// compset hides the items already typed and only the last one is matched.
void PrintZsh() {
    std::printf(
        "#compdef vgashow\n"
        "# zsh completion for vgashow, made from its table of options.\n"
        "# The item of a comma-separated list being typed: each argument the values of an "
        "item.\n"
        "_vgashow_items() {\n"
        "    local commas=${PREFIX//[^,]/}\n"
        "    local n=$(( ${#commas} + 1 ))\n"
        "    compset -P '*,'\n"
        "    (( n <= $# )) || return 1\n"
        "    local -a values=(${=argv[n]})\n"
        "    compadd -S '' -a values\n"
        "}\n"
        "local -a main_options make_options\n"
        "main_options=(\n%s)\n"
        "make_options=(\n%s)\n"
        "if (( CURRENT > 2 )) && [[ $words[2] == make ]]; then\n"
        "    shift words\n"
        "    (( CURRENT-- ))\n"
        "    _arguments -S : $make_options\n"
        "else\n"
        "    _arguments -S : $main_options '1::command:((make\\:\"make a show from a picture, "
        "a font, music and a closing line\"))'\n"
        "fi\n",
        ZshArguments(MainOptions()).c_str(), ZshArguments(AllOfMake()).c_str());
}

// fish: one `complete` line an option, under the condition of its command.
std::string FishLines(const std::string& condition, const std::vector<OptionWords>& options) {
    std::string lines;
    for (const OptionWords& o : options) {
        std::string line = "complete -c vgashow -n " + ShellQuoted(condition);
        // fish wants names without their dashes: "--output" gives -l output and "-o" gives -s o.
        if (o.name.rfind("--", 0) == 0) line += " -l " + o.name.substr(2);
        if (!o.alias.empty()) line += " -s " + o.alias.substr(1);
        line += " -d " + ShellQuoted(Summary(o.help));
        // -x asks for a value and keeps files out, while -r -F asks for one and offers files in
        // spite of the general -f in the script. An optional value gets neither, so that fish does
        // not insist on a word after the option; its choices come from the extra line below. The
        // file of a two-value option is also left to an extra line, so its first value falls to
        // the plain -x.
        if (o.arity == Arity::kOne || o.arity == Arity::kTwo) {
            if (!o.choices.empty()) {
                line += " -x -a " + ShellQuoted(Join(o.choices, " "));
            } else if (!o.items.empty()) {
                line += " -x -a " +
                        ShellQuoted("(__fish_vgashow_items" + ItemArguments(o, DoubleQuoted) + ")");
            } else if (o.kind == ValueKind::kFile && o.arity == Arity::kOne) {
                line += " -r -F";
            } else if (o.kind == ValueKind::kDirectory) {
                line += " -x -a '(__fish_complete_directories)'";
            } else if (o.kind == ValueKind::kCommand) {
                line += " -x -a '(__fish_complete_command)'";
            } else {
                line += " -x";
            }
        }
        lines += line + "\n";
        if (o.arity == Arity::kOptional && !o.choices.empty()) {
            // The value that may follow, offered right after the option.
            lines += "complete -c vgashow -n " +
                     ShellQuoted(condition + "; and __fish_vgashow_after " + o.name + " 1") +
                     " -a " + ShellQuoted(Join(o.choices, " ")) + "\n";
        }
        // fish's -r covers one value, so the second is offered by a condition: files are completed
        // while the option stands two words back.
        if (o.arity == Arity::kTwo && o.kind == ValueKind::kFile) {
            lines += "complete -c vgashow -n " +
                     ShellQuoted(condition + "; and __fish_vgashow_after " + o.name + " 2") +
                     " -F\n";
        }
    }
    return lines;
}

// The helper functions are printed before the lines that name them in their conditions.
// __fish_vgashow_after looks at the finished words before the cursor: with "vgashow --name 5"
// there are 3, so N = 2 gives 3 - 2 + 1 = 2, the option itself. The general -f turns file names
// off for vgashow, and single options turn them on again. "make" is offered only while "vgashow"
// is the one finished word.
void PrintFish() {
    std::printf(
        "# fish completion for vgashow, made from its table of options.\n"
        "function __fish_vgashow_in_make --description 'whether the command line is of vgashow "
        "make'\n"
        "    set -l words (commandline -opc)\n"
        "    test (count $words) -ge 2; and test \"$words[2]\" = make\n"
        "end\n"
        "function __fish_vgashow_after --description 'whether the word N back is OPTION'\n"
        "    set -l words (commandline -opc)\n"
        "    set -l at (math (count $words) - $argv[2] + 1)\n"
        "    test $at -ge 1; and test \"$words[$at]\" = $argv[1]\n"
        "end\n"
        "function __fish_vgashow_items --description 'the item of a comma-separated list being "
        "typed: each argument the values of an item'\n"
        "    set -l word (commandline -ct)\n"
        "    set -l done (string replace -r '[^,]*$' '' -- $word)\n"
        "    set -l n (count (string split , -- $word))\n"
        "    test $n -le (count $argv); or return\n"
        "    for value in (string split ' ' -- $argv[$n])\n"
        "        test -n \"$value\"; and echo $done$value\n"
        "    end\n"
        "end\n"
        "complete -c vgashow -f\n"
        "complete -c vgashow -n 'test (count (commandline -opc)) -eq 1' -a make -d 'make a show "
        "from a picture, a font, music and a closing line'\n"
        "%s%s",
        FishLines("not __fish_vgashow_in_make", MainOptions()).c_str(),
        FishLines("__fish_vgashow_in_make", AllOfMake()).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    // Left empty when there are too few arguments, which then fails the test below, so argv[2] is
    // not touched before it is known to exist.
    const std::string what = argc >= 3 ? argv[1] : "";
    const bool manual = what == "man" || what == "make-man";
    if (!(manual ? argc == 5 : argc == 3 && (what == "bash" || what == "zsh" || what == "fish"))) {
        std::fprintf(stderr,
                     "usage: vgashow_docs man|make-man OUTPUT TEMPLATE VERSION\n"
                     "       vgashow_docs bash|zsh|fish OUTPUT\n");
        return 2;
    }
    // From here on the printing functions' stdout is the output file, which is why every message
    // goes to stderr. The file is emptied at once, before the template has been read.
    if (std::freopen(argv[2], "w", stdout) == nullptr) {
        std::fprintf(stderr, "vgashow_docs: cannot write %s\n", argv[2]);
        return 1;
    }
    int code = 0;
    if (manual) {
        code = PrintManual(argv[3], argv[4], what == "make-man");
    } else if (what == "bash") {
        PrintBash();
    } else if (what == "zsh") {
        PrintZsh();
    } else {
        PrintFish();
    }
    // Much of the text may still be in the buffer, so a full disk can show up only when the file
    // is closed; that counts as a failure too.
    if (std::fclose(stdout) != 0) code = 1;
    // A build would take a half-written file for a finished one, so on any failure it is removed.
    // This has to come after the close, as some systems do not remove an open file.
    if (code != 0) std::remove(argv[2]);
    return code;
}
