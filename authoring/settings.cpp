#include "authoring/settings.h"

namespace player {

// The effect names of the settings codes (0 and codes outside a table are "none").
struct EffectName {
    uint8_t code;
    const char* name;
};
constexpr uint8_t kWhiteFlashCode = 6;
inline constexpr EffectName kLeaveEffectNames[] = {
    {0, "none"},       {1, "melt"},   {2, "fade-out"},   {3, "scroll-off"},
    {4, "slide-down"}, {5, "squash"}, {6, "white-flash"}};
inline constexpr EffectName kEntryEffectNames[] = {
    {0, "none"}, {1, "fade-in"}, {2, "scroll-in"}, {3, "stretch"}};

template <size_t N>
constexpr const char* EffectNameOf(const EffectName (&table)[N], uint8_t code) {
    for (const EffectName& row : table)
        if (row.code == code) return row.name;
    return table[0].name;
}

template <size_t N>
bool EffectCodeOf(const EffectName (&table)[N], const char* name, size_t length, uint8_t& code) {
    for (const EffectName& row : table) {
        if (std::string(row.name) == std::string(name, length)) {
            code = row.code;
            return true;
        }
    }
    return false;
}

}  // namespace player

namespace authoring {

namespace {

template <size_t N>
bool CodeOf(const player::EffectName (&table)[N], const std::string& name, uint8_t& code) {
    return player::EffectCodeOf(table, name.c_str(), name.size(), code);
}

template <size_t N>
std::string NamesOf(const player::EffectName (&table)[N]) {
    std::string names;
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
    const bool whiteFlash = s[0] == player::kWhiteFlashCode;
    std::string text =
        std::string("opening ") + player::EffectNameOf(player::kLeaveEffectNames, s[0]);
    text +=
        std::string(", entry ") +
        (whiteFlash ? "by the white flash" : player::EffectNameOf(player::kEntryEffectNames, s[1]));
    text += std::string(", closing ") + player::EffectNameOf(player::kLeaveEffectNames, s[2]);
    text += s[3] >= 1 && s[3] <= 23 ? ", prompt row " + std::to_string(s[3]) : ", no prompt";
    text += s[4] == 1 ? ", font on" : ", font off";
    return text;
}

}  // namespace authoring
