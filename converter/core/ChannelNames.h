// The names of the audio channel layouts in each language, as the
// output-parameter dialog's channel list shows them and its readers count
// them (1, 2, 6 and 8 channels). The profile catalogue's channel lists use
// exactly these names.
#pragma once

#include <string>
#include <vector>

namespace converter {

// The channel counts that have a name, in list order: 1, 2, 6, 8.
const std::vector<int>& NamedChannelCounts();

// The name of a channel count in a language ("en", "de", "fr", "es", "jp",
// "chs", "cht"); "" for another count or language.
std::string ChannelName(const std::string& ALanguage, int AChannels);

// The channel count of a (trimmed) name in a language; -1 (automatic) for
// any other text or language.
int ChannelCountOfName(const std::string& ALanguage, const std::string& AName);

} // namespace converter
