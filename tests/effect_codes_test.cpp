// The settings codes of the transitions and their names: what `--settings` and the show maker
// take from users and print back.
#include "player/effects/effect_codes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/cli/options.h"

namespace {

// Checks the effect names in both directions, first against the lookup functions themselves and
// then as a user types them in the settings option. The lookup tests compare with a list of
// expected pairs; the last test goes through Parse, which builds a whole command line, so it also
// covers the five bytes and the error text that come out of the option parser. Codes are numbered
// separately for each kind: 3 is scroll-off on leaving but stretch on entry, so a lookup needs the
// table of the right kind.
struct NamedCode {
    bool entry;
    const char* name;
    uint8_t code;
};

// The names users see in the documentation, with their codes.
const std::vector<NamedCode> kNamedCodes = {
    {false, "none", 0},        {false, "melt", 1},       {false, "fade-out", 2},
    {false, "scroll-off", 3},  {false, "slide-down", 4}, {false, "squash", 5},
    {false, "white-flash", 6}, {true, "none", 0},        {true, "fade-in", 1},
    {true, "scroll-in", 2},    {true, "stretch", 3},
};

TEST(EffectCodes, NamesAndCodesGoBothWays) {
    for (const NamedCode& c : kNamedCodes) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        // No entry in either table has this code, so a lookup that reports success without storing
        // anything fails the comparison below.
        uint8_t code = 0xEE;
        const bool found =
            c.entry
                ? player::EffectCodeOf(player::kEntryEffectNames, name.data(), name.size(), code)
                : player::EffectCodeOf(player::kLeaveEffectNames, name.data(), name.size(), code);
        EXPECT_TRUE(found);
        EXPECT_EQ(code, c.code);
        EXPECT_STREQ(c.entry ? player::EffectNameOf(player::kEntryEffectNames, c.code)
                             : player::EffectNameOf(player::kLeaveEffectNames, c.code),
                     c.name);
    }
}

TEST(EffectCodes, CodesOutsideATableAreNoneAndUnknownNamesAreRefused) {
    // Leave codes end at 6 and entry codes at 3, so 7 and 4 are the first values past each table.
    EXPECT_STREQ(player::EffectNameOf(player::kLeaveEffectNames, 7), "none");
    EXPECT_STREQ(player::EffectNameOf(player::kEntryEffectNames, 4), "none");
    EXPECT_STREQ(player::EffectNameOf(player::kEntryEffectNames, 0xFF), "none");
    // Prefixes, extensions and the other kind's names are not names.
    for (const char* name : {"", "mel", "melty", "fade", "stretch", "Melt", "white-flash "}) {
        SCOPED_TRACE(name);
        uint8_t code = 0xEE;
        EXPECT_FALSE(player::EffectCodeOf(player::kLeaveEffectNames, name,
                                          std::char_traits<char>::length(name), code));
        // A refused name must leave the caller's value untouched, not turn it into 0, which would
        // read as "none".
        EXPECT_EQ(code, 0xEE);
    }
    static_assert(player::EffectNameOf(player::kLeaveEffectNames, 6)[0] == 'w',
                  "the tables are usable in constant expressions");
}

std::optional<host::Options> Parse(const std::string& settings, std::string& error) {
    std::vector<std::string> words = {"vgashow", "--headless", "--press-enter-at",
                                      "9",       "--settings", settings};
    std::vector<char*> argv;
    // The pointers lead into the strings of `words`, which must stay unchanged and alive until
    // ParseOptions returns.
    for (std::string& w : words) argv.push_back(w.data());
    return host::ParseOptions(static_cast<int>(argv.size()), argv.data(), error);
}

TEST(EffectCodes, SettingsTakeTheEffectsByNameOrByHex) {
    struct Case {
        const char* settings;
        std::array<uint8_t, 5> bytes;
    };
    // Names and hex digits may be mixed in one list, and one digit is enough: "07" and "0" give 7
    // and 0, while "17" gives 0x17.
    const std::vector<Case> cases = {
        {"03,03,02,17,01", {3, 3, 2, 0x17, 1}},
        {"scroll-off,stretch,fade-out,17,01", {3, 3, 2, 0x17, 1}},
        {"white-flash,none,melt,17,00", {6, 0, 1, 0x17, 0}},
        {"squash,scroll-in,07,0,1", {5, 2, 7, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        std::string error;
        const auto options = Parse(c.settings, error);
        ASSERT_TRUE(options) << error;
        ASSERT_TRUE(options->settings);
        EXPECT_EQ(*options->settings, c.bytes);
    }
    // An entry name in an opening place, a leave name in the entry place, a name in the prompt
    // row: refused, and the message lists the names.
    for (const char* bad : {"fade-in,03,02,17,01", "03,melt,02,17,01", "03,03,02,none,01"}) {
        SCOPED_TRACE(bad);
        std::string error;
        EXPECT_FALSE(Parse(bad, error));
        // Both lists are expected whichever place was wrong, with "none" last although its code is
        // 0.
        EXPECT_NE(error.find("melt|fade-out|scroll-off|slide-down|squash|white-flash|none"),
                  std::string::npos)
            << error;
        EXPECT_NE(error.find("fade-in|scroll-in|stretch|none"), std::string::npos) << error;
    }
}

}  // namespace
