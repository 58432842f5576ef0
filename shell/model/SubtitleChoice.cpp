/*
 * Sorts subtitle entries into text and picture kinds by their wording and matches the ticked ones
 * against the output extension. The two ways of handling an item share its Subtitle_index and tick
 * flags: CanKeepSubtitleStreams moves the index and leaves the ticks alone, while
 * KeepLastTickedSubtitle also clears ticks.
 */
#include "shell/model/SubtitleChoice.h"

#include "platform/Text.h"
#include "shell/model/MyType.h"

#include <algorithm>

namespace {

bool HasPictureMark(std::string_view s) {
    return s.find("dvb_") != std::string_view::npos || s.find("dvd_") != std::string_view::npos ||
           s.find("pgs") != std::string_view::npos;
}

} // namespace

bool IsPictureSubtitleEntry(std::string_view AEntry) {
    if (!AEntry.empty() && AEntry[0] == '*') {
        size_t slash = AEntry.find_last_of("/\\");
        // For "* /dvd_rips/a.srt" only "a.srt" is searched, so the folder does not make it a
        // picture.
        return HasPictureMark(slash == std::string_view::npos ? AEntry.substr(1) : AEntry.substr(slash + 1));
    }
    return HasPictureMark(AEntry.substr(0, AEntry.find(' ')));
}

bool OutputCarriesSubtitleStreams(std::string_view AExt) {
    const std::string e = plat::LowerCaseASCII(AExt);
    return e == ".mkv" || e == ".mp4" || e == ".mov" || e == ".webm";
}

bool OutputCarriesPictureSubtitles(std::string_view AExt) {
    return plat::LowerCaseASCII(AExt) == ".mkv";
}

bool CanKeepSubtitleStreams(TDVDItem& AItem) {
    if (!OutputCarriesSubtitleStreams(AItem.EXT)) return false;
    const bool pictures = OutputCarriesPictureSubtitles(AItem.EXT);
    AItem.Subtitle_index = -1;
    for (int i = 0; i < AItem.Subtitle_list.Count(); ++i) {
        // The tick list may be shorter than the track list; entries without a flag count as
        // unticked.
        if (size_t(i) >= AItem.Subtitle_list_check.size() || !AItem.Subtitle_list_check[size_t(i)]) continue;
        AItem.Subtitle_index = i;
        // Subtitle_index is already set, so after a false it points at the refused picture entry.
        if (!pictures && IsPictureSubtitleEntry(AItem.Subtitle_list[i])) return false;
    }
    return true;
}

bool CanKeepSubtitleStreams(const TDVDItemList& AList, int AIndex) {
    if (AIndex < 0 || AIndex >= AList.Count()) return false;
    return CanKeepSubtitleStreams(*AList[AIndex]);
}

void KeepLastTickedSubtitle(TDVDItem& AItem) {
    AItem.Subtitle_index = -1;
    const size_t n = std::min(AItem.Subtitle_list_check.size(), size_t(AItem.Subtitle_list.Count()));
    for (size_t i = 0; i < n; ++i) {
        if (!AItem.Subtitle_list_check[i]) continue;
        // Unticks the previous find: ticks on 0 and 2 end as 2 alone.
        if (AItem.Subtitle_index >= 0) AItem.Subtitle_list_check[size_t(AItem.Subtitle_index)] = false;
        AItem.Subtitle_index = int(i);
    }
}
