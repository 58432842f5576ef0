/*
 * Translates between audio channel counts and their display names in both directions, using one
 * table row per language whose columns run parallel to the list of counts.
 */
#include "converter/core/ChannelNames.h"

#include "converter/core/OptionText.h"

namespace converter {

namespace {

struct TChannelRow {
    const char* language;
    const char* names[4]; // 1, 2, 6, 8 channels
};

constexpr TChannelRow kRows[] = {
    {"en", {"Mono", "Stereo", "5.1 surround", "7.1 surround"}},
    {"de", {"Mono", "Stereo", "5.1 Surround-Sound", "7.1 Surround-Sound"}},
    {"fr", {"Mono", "Stéréo", "5.1 surround", "7.1 surround"}},
    {"es", {"Mono", "Estéreo", "5.1 Surround", "7.1 Surround"}},
    {"jp", {"モノラル", "ステレオ", "5.1chサラウンド", "7.1chサラウンド"}},
    {"chs", {"单声道", "双声道立体声", "5.1环绕立体声", "7.1环绕立体声"}},
    {"cht", {"單聲道", "雙聲道立體聲", "5.1環繞立體聲", "7.1環繞立體聲"}},
};

// The code must match exactly, case included: "EN" finds no row and gives null.
const TChannelRow* RowOf(const std::string& language) {
    for (const TChannelRow& r : kRows)
        if (language == r.language) return &r;
    return nullptr;
}

} // namespace

const std::vector<int>& NamedChannelCounts() {
    // Each position here indexes names[4], so a fifth count needs a wider array and a new name in
    // every row.
    static const std::vector<int> counts{1, 2, 6, 8};
    return counts;
}

std::string ChannelName(const std::string& ALanguage, int AChannels) {
    const TChannelRow* r = RowOf(ALanguage);
    const std::vector<int>& counts = NamedChannelCounts();
    // A null row stops the loop at once; "de" with 6 matches at i = 2.
    for (size_t i = 0; r && i < counts.size(); ++i)
        if (counts[i] == AChannels) return r->names[i];
    return "";
}

int ChannelCountOfName(const std::string& ALanguage, const std::string& AName) {
    const TChannelRow* r = RowOf(ALanguage);
    const std::string name = TrimText(AName);
    const std::vector<int>& counts = NamedChannelCounts();
    // Case counts: "5.1 surround" gives 6 for "en" but -1 for "es".
    for (size_t i = 0; r && i < counts.size(); ++i)
        if (name == r->names[i]) return counts[i];
    return -1;
}

} // namespace converter
