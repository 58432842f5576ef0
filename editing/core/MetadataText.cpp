#include "editing/core/MetadataText.h"

#include "engine/MyUtils.h"
#include "platform/Text.h"

#include <array>
#include <utility>
#include <vector>

namespace editing {

namespace {

// The four keys with their fields.
std::array<std::pair<const char*, std::string TMetadataFields::*>, 4> Keys() {
    return {{{"title", &TMetadataFields::Title},
             {"artist", &TMetadataFields::Artist},
             {"genre", &TMetadataFields::Genre},
             {"description", &TMetadataFields::Description}}};
}

// The text's lines split at CR LF (a lone LF ends a line too).
std::vector<std::string> InfoLines(const std::string& AText) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= AText.size()) {
        size_t end = AText.find('\n', start);
        if (end == std::string::npos) end = AText.size();
        std::string line = AText.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

} // namespace

std::string MakeMetadataOptions(const TMetadataFields& AFields) {
    std::string s;
    for (const auto& [key, field] : Keys()) {
        if (!s.empty()) s += ' ';
        s += "-metadata " + QuoteArg(std::string(key) + "=" + AFields.*field);
    }
    return s;
}

bool ReadMetadataOptions(const std::string& AOptions, TMetadataFields& AFields) {
    bool any = false;
    std::vector<std::string> args;
    try {
        args = SplitArgs(AOptions);
    } catch (const std::exception&) {
        return false;
    }
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "-metadata") continue;
        const std::string& pair = args[++i];
        const size_t eq = pair.find('=');
        if (eq == std::string::npos) continue;
        for (const auto& [key, field] : Keys())
            if (pair.compare(0, eq, key) == 0) {
                AFields.*field = pair.substr(eq + 1);
                any = true;
            }
    }
    return any;
}

void ReadSourceTags(const std::string& AInfoText, TMetadataFields& AFields) {
    // The file's block: its header lines, then (when the file has tags) a
    // "Metadata:" line at the left margin and the tag lines indented by two
    // blanks. Chapters and streams follow with their own, deeper blocks.
    const std::vector<std::string> lines = InfoLines(AInfoText);
    size_t i = 0;
    while (i < lines.size() && lines[i] != "Metadata:") {
        if (lines[i].rfind("  ", 0) == 0 || lines[i].rfind("Duration:", 0) == 0)
            return; // past the header: the file has no tags of its own
        ++i;
    }
    std::string* current = nullptr;
    for (++i; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        const size_t colon = l.find(':');
        if (l.rfind("  ", 0) != 0 || colon == std::string::npos) break;
        const std::string key = plat::TrimText(l.substr(0, colon));
        std::string value = l.substr(colon + 1);
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
        if (key.empty()) {
            // A continuation line of the value above ("      : more").
            if (current) *current += "\n" + value;
            continue;
        }
        current = nullptr;
        for (const auto& [name, field] : Keys())
            if (plat::SameTextASCII(key, name)) {
                AFields.*field = value;
                current = &(AFields.*field);
            }
    }
}

} // namespace editing
