/*
 * Turns mouse positions in the task list into rows and hot spots, and applies clicks and new names
 * to task items. ListRowAt and ListRowTop convert between list and row coordinates, HotSpotAt
 * tests a point inside a row, and SetHover and HoveredSpot store and read back which row has which
 * spot lit. The track functions keep two things in step: the tick array, fitted to the list before
 * it is indexed, and the index of the track in use, -1 for none. No state is kept here; results go
 * into return values or the objects passed in.
 */
#include "converter/core/TaskListInput.h"

#include "platform/Text.h"
#include "shell/model/MyType.h"

#include <algorithm>
#include <string_view>

namespace converter {

namespace {

// Rounds towards minus infinity where plain division rounds towards zero: for b = 10, a = -1 gives
// -((1 + 9) / 10) = -1, not 0. Without it, points just above the list would land in row 0. b must
// be positive.
int FloorDiv(int a, int b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Both ends are excluded, so In(y, 8, 23) accepts 9 to 22. Tests below that are written out with
// <= include one end on purpose of their range.
bool In(int v, int lo, int hi) { // lo < v < hi
    return lo < v && v < hi;
}

bool IsBlankName(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The tick array as long as the list (missing ticks unset).
void FitTicks(std::vector<bool>& ticks, int count) {
    ticks.resize(size_t(std::max(count, 0)), false);
}

// A row beyond the end of the array counts as enabled, so an empty array enables all rows.
bool Enabled(const std::vector<bool>& enabled, int i) {
    return i >= int(enabled.size()) || enabled[size_t(i)];
}

} // namespace

// The - 1 makes a row own the pixels 1 to kRowHeight below its top: with APosition 0, AY =
// kRowHeight is still row 0 and AY = 0 gives -1. The result has no upper limit, so the caller must
// compare it with the row count.
int ListRowAt(int AY, int APosition) {
    return FloorDiv(AY + APosition - 1, kRowHeight);
}

int ListRowTop(int ARow, int APosition) {
    return ARow * kRowHeight - APosition;
}

TRowFacts RowFactsOf(const TDVDItem& AItem, bool ACopyBadge, bool AGpuBadge) {
    TRowFacts f;
    f.Clips = AItem.ClipList.Count();
    f.OutputNameWidth = AItem.output_name_width;
    f.CopyBadge = ACopyBadge;
    // The two badges share a place in the row, so the copy badge suppresses the GPU one.
    f.GpuBadge = AGpuBadge && !ACopyBadge;
    f.HasSubtitles = AItem.Subtitle_list.Count() > 0;
    return f;
}

// The first matching area wins, so the order of the tests is part of the result. x and y are
// relative to the row's top left corner. A point outside all areas returns the default hit.
THotSpotHit HotSpotAt(const TRowFacts& F, int x, int y) {
    THotSpotHit h;
    auto spot = [&h](THotSpot s, const char* key) {
        h.Spot = s;
        h.HintKey = key;
        h.Hand = true;
        return h;
    };
    auto quiet = [&h] { // ends the move without a repaint
        h.Repaint = false;
        return h;
    };
    if (912 <= x && x < 926 && In(y, 8, 23)) return spot(THotSpot::Close, nullptr);
    {
        const int b = RenameIconLeft(F.OutputNameWidth);
        // The icon moves with the width of the output name, so its left edge is computed. A row of
        // two or more clips offers no renaming and gets a quiet hit.
        if (In(x, b, b + 20) && In(y, 11, 31)) return F.Clips >= 2 ? quiet() : spot(THotSpot::Rename, "string_0017");
    }
    // The GPU area overlaps the copy area tested next and reaches further down (y up to 113
    // instead of 102). It must come first, or the quiet result for a row without a copy badge
    // would hide it.
    if (F.GpuBadge && !F.CopyBadge && In(x, 531, 555) && In(y, 79, 114)) return spot(THotSpot::Gpu, "string_0686");
    if (531 < x && x <= 554 && In(y, 79, 103)) return F.CopyBadge ? spot(THotSpot::Copy, "string_0556") : quiet();
    if (In(y, 118, 146)) {
        if (In(x, 505, 533)) return spot(THotSpot::Info, "string_0020");
        if (553 < x && x <= 580) return spot(THotSpot::Clip, "string_0021");
        if (In(x, 601, 629)) return spot(THotSpot::Rotate, "string_0022");
        if (650 <= x && x < 677) return spot(THotSpot::Crop, "string_0023");
        if (In(x, 697, 725)) return spot(THotSpot::Effect, "string_0024");
        if (In(x, 745, 773)) return spot(THotSpot::Water, "string_0025");
        if (793 < x && x <= 820) return spot(THotSpot::Meta, "string_0026");
    }
    if (In(x, 0, 170) && In(y, 1, 113)) return spot(THotSpot::Play, nullptr);
    // This band overlaps the tool icons' band in y (122 to 145), but the x ranges are apart: the
    // tracks end at 486 and the icons begin at 506.
    if (In(y, 121, 150)) {
        if (20 < x && x <= 200) return spot(THotSpot::Subtitle, "string_0551");
        if (In(x, 205, 234)) return spot(THotSpot::AddSubtitle, "string_0833");
        if (In(x, 238, 267)) {
            // Without subtitles the hint is still given, but there is no spot and no hand cursor.
            if (F.HasSubtitles) return spot(THotSpot::SubtitleMode, "string_0834");
            h.HintKey = "string_0834";
            return quiet();
        }
        if (In(x, 273, 454)) return spot(THotSpot::Audio, "string_0552");
        if (In(x, 458, 487)) return spot(THotSpot::AddAudio, "TaskListAddAudio");
    }
    return h;
}

// Clearing first keeps at most one spot lit in the whole list. A new THotSpot value needs a case
// here and an entry in HoveredSpot, since slot is null until a case sets it.
void SetHover(TRowHover& H, THotSpot ASpot, int ARow) {
    H.Clear();
    int* slot = nullptr;
    switch (ASpot) {
    case THotSpot::None:
        return;
    case THotSpot::Close:
        slot = &H.Close;
        break;
    case THotSpot::Rename:
        slot = &H.Rename;
        break;
    case THotSpot::Gpu:
        slot = &H.Gpu;
        break;
    case THotSpot::Copy:
        slot = &H.Copy;
        break;
    case THotSpot::Info:
        slot = &H.Info;
        break;
    case THotSpot::Clip:
        slot = &H.Clip;
        break;
    case THotSpot::Rotate:
        slot = &H.Rotate;
        break;
    case THotSpot::Crop:
        slot = &H.Crop;
        break;
    case THotSpot::Effect:
        slot = &H.Effect;
        break;
    case THotSpot::Water:
        slot = &H.Water;
        break;
    case THotSpot::Meta:
        slot = &H.Meta;
        break;
    case THotSpot::Play:
        slot = &H.Play;
        break;
    case THotSpot::Subtitle:
        slot = &H.Subtitle;
        break;
    case THotSpot::AddSubtitle:
        slot = &H.AddSubtitle;
        break;
    case THotSpot::SubtitleMode:
        slot = &H.SubtitleMode;
        break;
    case THotSpot::Audio:
        slot = &H.Audio;
        break;
    case THotSpot::AddAudio:
        slot = &H.AddAudio;
        break;
    }
    *slot = ARow;
}

THotSpot HoveredSpot(const TRowHover& H, int ARow) {
    // ListRowAt can return a negative row for a point above the list; such a row has no lit spot.
    if (ARow < 0) return THotSpot::None;
    const std::pair<int, THotSpot> spots[] = {
        {H.Close, THotSpot::Close},
        {H.Rename, THotSpot::Rename},
        {H.Gpu, THotSpot::Gpu},
        {H.Copy, THotSpot::Copy},
        {H.Info, THotSpot::Info},
        {H.Clip, THotSpot::Clip},
        {H.Rotate, THotSpot::Rotate},
        {H.Crop, THotSpot::Crop},
        {H.Effect, THotSpot::Effect},
        {H.Water, THotSpot::Water},
        {H.Meta, THotSpot::Meta},
        {H.Play, THotSpot::Play},
        {H.Subtitle, THotSpot::Subtitle},
        {H.AddSubtitle, THotSpot::AddSubtitle},
        {H.SubtitleMode, THotSpot::SubtitleMode},
        {H.Audio, THotSpot::Audio},
        {H.AddAudio, THotSpot::AddAudio},
    };
    for (const auto& [row, spot] : spots)
        if (row == ARow) return spot;
    return THotSpot::None;
}

// At most five entries count towards the height. The menu opens below the box if it fits,
// otherwise above with its last row ending at the anchor. With anchor 400, 8 entries of 30, shadow
// 10, box 28 and window 500, h is 160 and 428 + 160 is too tall, so the top is 400 + 10 - 160 =
// 250, and five rows reach down to 400.
int TrackMenuTop(int AAnchorY, int AEntries, int ARowHeight, int AShadowHeight, int ABoxHeight, int AWindowHeight) {
    const int h = std::clamp(AEntries, 0, 5) * ARowHeight + AShadowHeight;
    const int below = AAnchorY + ABoxHeight;
    return below + h <= AWindowHeight ? below : AAnchorY + AShadowHeight - h;
}

// The width grows with the name and stops at 263 without a jump: 248 gives 263, and so does 249.
int RenameEditWidth(int AOutputNameWidth) {
    return AOutputNameWidth < 249 ? AOutputNameWidth + 15 : 263;
}

TRenameResult CheckNewOutputName(const TDVDItemList& AList, int ACurrent, const std::string& AText) {
    TRenameResult r;
    size_t b = 0, e = AText.size();
    while (b < e && IsBlankName(AText[b]))
        ++b;
    while (e > b && IsBlankName(AText[e - 1]))
        --e;
    std::string name = AText.substr(b, e - b);
    // A name that is blank, or holds '/' or a NUL, is refused with the default verdict; the other
    // special characters are replaced instead.
    if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos) return r;
    for (char& c : name)
        if (std::string_view("\\:*?\"<>|").find(c) != std::string_view::npos) c = '_';
    // The comparison comes after the replacement, so "a:b" collides with an existing "A_B". Case
    // is folded for ASCII letters only, and the current row is left out so that an item can keep
    // its own name.
    const std::string lower = plat::LowerCaseASCII(name);
    for (int i = 0; i < AList.Count(); ++i)
        if (i != ACurrent && plat::LowerCaseASCII(AList.Items(i)->outname) == lower) {
            r.Verdict = TRenameVerdict::Duplicate;
            return r;
        }
    r.Verdict = TRenameVerdict::Accepted;
    r.Name = std::move(name);
    return r;
}

// The index stays where it is unless the list became too short: with 3 items left, 3 becomes 2. -1
// becomes 0 while items remain.
int IndexAfterRemoval(int AIndex, int ACountAfter) {
    if (ACountAfter <= 0) return -1;
    return std::clamp(AIndex, 0, ACountAfter - 1);
}

// Decides how audio clicks behave: outside these extensions a newly ticked row unticks the others,
// and a double click does nothing.
bool MultipleAudioTracks(const std::string& AExt) {
    const std::string e = plat::LowerCaseASCII(AExt);
    return e == ".mkv" || e == ".mp4" || e == ".mov";
}

void SubtitleRowClick(TDVDItem& I, int i) {
    const int n = I.Subtitle_list.Count();
    if (i < 0 || i >= n) return;
    std::vector<bool>& t = I.Subtitle_list_check;
    FitTicks(t, n);
    t[size_t(i)] = !t[size_t(i)];
    // Sub_type false means drawn-in subtitles, of which one can be used, so a new tick clears the
    // rest.
    if (!I.Sub_type && t[size_t(i)])
        for (int k = 0; k < n; ++k)
            t[size_t(k)] = k == i;
    // The last ticked entry; drawn subtitles keep only that one.
    I.Subtitle_index = -1;
    for (int k = 0; k < n; ++k)
        if (t[size_t(k)]) {
            // Needed when an untick leaves several ticks: with drawn-in subtitles and three ticked
            // rows, clicking row 1 leaves 0 and 2; row 0 is cleared when 2 is reached, and the
            // index ends as 2.
            if (!I.Sub_type && I.Subtitle_index >= 0) t[size_t(I.Subtitle_index)] = false;
            I.Subtitle_index = k;
        }
}

bool SubtitleRowDblClick(TDVDItem& I, int i, const std::vector<bool>& AEnabled) {
    const int n = I.Subtitle_list.Count();
    if (!I.Sub_type || i < 0 || i >= n) return false;
    std::vector<bool>& t = I.Subtitle_list_check;
    FitTicks(t, n);
    // The row's present tick is copied to the enabled rows, not toggled. Disabled rows keep their
    // ticks and are not considered for Subtitle_index, which ends on the last enabled row, or -1
    // when unticking.
    const bool tick = t[size_t(i)];
    I.Subtitle_index = -1;
    for (int k = 0; k < n; ++k)
        if (Enabled(AEnabled, k)) {
            t[size_t(k)] = tick;
            if (tick) I.Subtitle_index = k;
        }
    return true;
}

void AudioRowClick(TDVDItem& I, int i) {
    const int n = I.Audio_list.Count();
    if (i < 0 || i >= n) return;
    std::vector<bool>& t = I.Audio_list_check;
    FitTicks(t, n);
    t[size_t(i)] = !t[size_t(i)];
    if (!MultipleAudioTracks(I.EXT) && t[size_t(i)])
        for (int k = 0; k < n; ++k)
            t[size_t(k)] = k == i;
    I.Audio_index = -1;
    // The first ticked track becomes the index, unlike subtitles, where the last one does.
    // Unticking the last remaining track leaves -1.
    for (int k = 0; k < n && I.Audio_index < 0; ++k)
        if (t[size_t(k)]) I.Audio_index = k;
}

bool AudioRowDblClick(TDVDItem& I, int i, const std::vector<bool>& AEnabled) {
    const int n = I.Audio_list.Count();
    if (!MultipleAudioTracks(I.EXT) || i < 0 || i >= n) return false;
    std::vector<bool>& t = I.Audio_list_check;
    FitTicks(t, n);
    const bool tick = t[size_t(i)];
    I.Audio_index = -1;
    for (int k = 0; k < n; ++k)
        if (Enabled(AEnabled, k)) {
            t[size_t(k)] = tick;
            // The index goes to the first enabled row; the test for < 0 keeps later rows from
            // replacing it.
            if (tick && I.Audio_index < 0) I.Audio_index = k;
        }
    return true;
}

// PlayShowsSubtitleTip recognises external files by this "* " mark, so both must change together.
std::string ExternalEntry(const std::string& APath) {
    return "* " + APath;
}

void AddExternalSubtitle(TDVDItem& I, const std::string& APath) {
    // Fitting before the Add makes the pushed tick line up with the new entry; a short array would
    // put it on an older track.
    FitTicks(I.Subtitle_list_check, I.Subtitle_list.Count());
    const int added = I.Subtitle_list.Add(ExternalEntry(APath));
    I.Subtitle_list_check.push_back(true);
    if (I.Subtitle_index == -1) I.Subtitle_index = added;
    // Kept as streams, the new subtitle joins the ticked ones and an index already set stays.
    // Drawn in, it replaces them.
    if (!I.Sub_type) {
        for (size_t k = 0; k < I.Subtitle_list_check.size(); ++k)
            I.Subtitle_list_check[k] = int(k) == added;
        I.Subtitle_index = added;
    }
}

void AddExternalAudio(TDVDItem& I, const std::string& APath) {
    FitTicks(I.Audio_list_check, I.Audio_list.Count());
    const int added = I.Audio_list.Add(ExternalEntry(APath));
    // The new track becomes the only ticked one, whatever the container could hold.
    I.Audio_list_check.assign(I.Audio_list_check.size(), false);
    I.Audio_list_check.push_back(true);
    I.Audio_index = added;
}

// True only for a selected entry that is neither of the two given texts nor marked as an external
// file. An index outside the list gives false.
bool PlayShowsSubtitleTip(const TDVDItem& I, const std::string& ANoSubtitle, const std::string& AAddFile) {
    if (I.Subtitle_index < 0 || I.Subtitle_index >= I.Subtitle_list.Count()) return false;
    const std::string& e = I.Subtitle_list[I.Subtitle_index];
    return e != ANoSubtitle && e != AAddFile && e.find("* ") == std::string::npos;
}

} // namespace converter
