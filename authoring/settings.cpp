/*
 * Turns effect names into settings bytes and settings bytes back into words. Opening and closing
 * share the leave table and entry has its own. The two helpers take a table by reference, so its
 * length comes from its type.
 */
#include "authoring/settings.h"

#include "effects/effect_codes.h"

namespace authoring {

namespace {

template <size_t N>
bool CodeOf(const player::EffectName (&table)[N], const std::string& name, uint8_t& code) {
    return player::EffectCodeOf(table, name.c_str(), name.size(), code);
}

template <size_t N>
std::string NamesOf(const player::EffectName (&table)[N]) {
    std::string names;
    // Entry 0 goes last and without a bar, so a table of a, b, c reads "b|c|a".
    for (size_t i = 1; i < N; ++i) names += std::string(table[i].name) + "|";
    return names + table[0].name;
}

}  // namespace

bool LeaveEffectCode(const std::string& name, uint8_t& code) {
    return CodeOf(player::kLeaveEffectNames, name, code);
}

bool EntryEffectCode(const std::string& name, uint8_t& code) {
    return CodeOf(player::kEntryEffectNames, name, code);
}

std::string LeaveEffectNames() {
    return NamesOf(player::kLeaveEffectNames);
}
std::string EntryEffectNames() {
    return NamesOf(player::kEntryEffectNames);
}

std::string DescribeSettings(const ShowSettings& s) {
    // With a white flash opening, s[1] is not looked up.
    const bool whiteFlash = s[0] == player::kWhiteFlashCode;
    std::string text =
        std::string("opening ") + player::EffectNameOf(player::kLeaveEffectNames, s[0]);
    text +=
        std::string(", entry ") +
        (whiteFlash ? "by the white flash" : player::EffectNameOf(player::kEntryEffectNames, s[1]));
    text += std::string(", closing ") + player::EffectNameOf(player::kLeaveEffectNames, s[2]);
    // Rows 1 to 23 count as a prompt row: 0x17 gives "prompt row 23", while 0 or 24 gives "no
    // prompt".
    text += s[3] >= 1 && s[3] <= 23 ? ", prompt row " + std::to_string(s[3]) : ", no prompt";
    text += s[4] == 1 ? ", font on" : ", font off";
    return text;
}

}  // namespace authoring
