/*
 * Decides from a task item's fields and a set of switches whether its picture can go out
 * unencoded, whether a hardware encoder fits, and whether the output container takes the ticked
 * tracks. isCopy and isGpu start alike: the encoder text is sorted into automatic or chosen, and
 * the extension's default codec is looked up through FindOutputCodecs. isCopy then lets edits rule
 * a copy out before it compares codecs, while isGpu matches the codec name against the encoder
 * flags.
 */
#include "converter/core/TaskItemRules.h"

#include "converter/core/ConverterUtils.h"
#include "converter/core/HardwareEncoders.h"
#include "shell/model/MyType.h"

#include <cstdio>
#include <algorithm>
#include <cctype>

namespace converter {

namespace {

std::string LowerRule(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // the bytes of non-ASCII text have where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}
std::string UpperRule(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

// The chosen encoder (lower case, "" for automatic) and the default one.
void ChosenAndDefault(const TDVDItem& AItem, const std::string& AExt, const TOutputSwitches& ASwitches,
                      std::string& AChosen, std::string& ADefault) {
    AChosen = IsAutomaticEncoder(AItem.VideoEncoder, ASwitches) ? std::string() : LowerRule(AItem.VideoEncoder);
    ADefault = DefaultVideoCodec(AExt);
}

} // namespace

// One instance for the whole process. As the default argument of isCopy and isGpu it is read anew
// at each call, so a changed switch counts from the next call on.
TOutputSwitches& OutputSwitches() {
    static TOutputSwitches s;
    return s;
}

std::string DefaultVideoCodec(const std::string& AExt) {
    std::string name, desc;
    // An exception ends as "", the same as a format without a codec, so callers have one failure
    // value to handle.
    try {
        if (FindOutputCodecs(AExt, 1, name, desc)) return name;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Movanta: the default video codec of this output format is unknown: %s\n", e.what());
    }
    return std::string();
}

// The comparison with the automatic texts is case-sensitive. That is why isCopy spares AutoText
// when it upper-cases: "AUTO" would no longer equal "Auto" and would pass for a chosen encoder.
bool IsAutomaticEncoder(const std::string& AEncoder, const TOutputSwitches& ASwitches) {
    return AEncoder.empty() || AEncoder == "-1" || AEncoder == ASwitches.AutoText ||
           (!ASwitches.AutoText2.empty() && AEncoder == ASwitches.AutoText2) || LowerRule(AEncoder) == "-1";
}

bool isCopy(TDVDItem& AItem, const std::string& AExt, int ACompressQuality, const TOutputSwitches& ASwitches) {
    if (AItem.VideoEncoder != ASwitches.AutoText) AItem.VideoEncoder = UpperRule(AItem.VideoEncoder);
    std::string chosen, def;
    ChosenAndDefault(AItem, AExt, ASwitches, chosen, def);
    std::string verdict;
    if (!chosen.empty()) {
        verdict = chosen;
        def = chosen;
    }
    // -1 stands for the source size and so counts as unchanged.
    const int outW = AItem.Width == -1 ? AItem.S_WIDTH : AItem.Width;
    const int outH = AItem.Height == -1 ? AItem.S_HEIGHT : AItem.Height;
    // A row of two or more clips is cut clip by clip, each re-encoded from
    // its own start: its picture never goes out as it is.
    const bool plain =
        AItem.StartTime == 0 && AItem.ClipList.Count() < 2 && AItem.WaterMarkList.empty() && AItem.Angle == 0 &&
        (AItem.Subtitle_index == -1 || AItem.Sub_type) && !AItem.Crop && ASwitches.DeinterlaceOff && !AItem.Merge &&
        !AItem.Effect && !AItem.hflip && !AItem.vflip && AItem.cw90 == 0 &&
        (AItem.Video_Bitrate == -1 || AItem.Video_Bitrate == -2 || AItem.Video_Bitrate == AItem.s_Video_Bitrate) &&
        (AItem.Frame_Rate < 0 || AItem.Frame_Rate == AItem.s_Frame_Rate) && outW == AItem.S_WIDTH &&
        outH == AItem.S_HEIGHT && ACompressQuality == 100;
    // Once an edit is in play, nothing but an explicitly chosen "copy" answers true; the source
    // codec no longer matters.
    if (!plain) return verdict == "copy";
    // The codec name is the part before '(': "h264(High)" gives "h264". Without a '(' find returns
    // npos and substr keeps the whole text.
    std::string s = AItem.s_VideoEncoder.substr(0, AItem.s_VideoEncoder.find('('));
    const std::string srcExt = "." + LowerRule(AItem.S_EXT);
    const std::string ext = LowerRule(AExt);
    if (s != def) {
        // The source gives a codec name, while def may be an encoder name. Asking for the default
        // codec of an invented file name such as "aaa.h264" translates it: if the answer is
        // "libx264" and def is "libx264" too, the stream can be copied.
        s = s.empty() ? std::string() : DefaultVideoCodec("aaa." + s);
        if (s == "libx265") s = "h265";
        if (s == def) verdict = "copy";
    } else {
        // A directly matching codec is still not copied from another container into AVI; this
        // return also skips the rules below.
        if (srcExt != ".avi" && ext == ".avi") return false;
        verdict = "copy";
    }
    const bool automatic = IsAutomaticEncoder(AItem.VideoEncoder, ASwitches);
    // S_EXT has no dot and AExt has one, hence the dot added to srcExt. With an automatic encoder,
    // "MP4" to ".mp4" is copied whatever the codecs are.
    if (srcExt == ext && automatic) verdict = "copy";
    if (automatic && (s == "hevc" || s == "h265" || s == "h264") && (ext == ".mp4" || ext == ".mkv")) verdict = "copy";
    // This must stay last: it overrides every verdict reached above, an explicit "copy" on an
    // unedited item included.
    if (LowerRule(AItem.S_EXT) == "ifv" || ASwitches.VbrDown) verdict.clear();
    return verdict == "copy";
}

// A width or height of 0 rules hardware out, while -1 (source size) passes. A chosen "copy"
// matches neither codec pair and gives false.
bool isGpu(const TDVDItem& AItem, const std::string& AExt, const TOutputSwitches& ASwitches) {
    if (AItem.Width == 0 || AItem.Height == 0 || !ASwitches.HardwareTicked || ASwitches.DeinterlaceChoice1)
        return false;
    std::string chosen, def;
    ChosenAndDefault(AItem, AExt, ASwitches, chosen, def);
    const std::string codec = chosen.empty() ? def : chosen;
    if ((codec == "libx264" || codec == "h264") && (GpuH264Qsv || GpuH264Nvenc)) return true;
    return (codec == "libx265" || codec == "h265") && (GpuHevcQsv || GpuHevcNvenc);
}

bool SubtitleStreamContainer(const std::string& AExt) {
    return AExt == ".mkv" || AExt == ".mp4" || AExt == ".mov" || AExt == ".webm";
}

bool SeveralAudioContainer(const std::string& AExt) {
    return AExt == ".mkv" || AExt == ".mp4" || AExt == ".mov" || AExt == ".avi" || AExt == ".webm";
}

// The names are looked for anywhere in the lower-cased entry, so other text may stand around them.
bool PictureSubtitleEntry(const std::string& AEntry) {
    const std::string e = LowerRule(AEntry);
    return e.find("dvd_sub") != std::string::npos || e.find("dvb_sub") != std::string::npos ||
           e.find("pgs") != std::string::npos;
}

bool TickedTracksNotHeld(const TDVDItem& AItem) {
    const std::string ext = LowerRule(AItem.EXT);
    int audio = 0;
    // The tick array may be shorter than the list; a track without a tick entry counts as
    // unticked.
    for (int i = 0; i < AItem.Audio_list.Count(); i++)
        if (i < static_cast<int>(AItem.Audio_list_check.size()) && AItem.Audio_list_check[size_t(i)]) audio++;
    if (audio > 1 && AItem.Audio_index != -1 && !SeveralAudioContainer(ext)) return true;
    // Subtitles kept as streams (a drawn-in one is in every container).
    if (AItem.Subtitle_index == -1 || !AItem.Sub_type) return false;
    // One ticked subtitle that does not fit is enough. For ".webm" a ticked text subtitle passes
    // and a ticked picture subtitle gives true.
    for (int i = 0; i < AItem.Subtitle_list.Count(); i++) {
        if (i >= static_cast<int>(AItem.Subtitle_list_check.size()) || !AItem.Subtitle_list_check[size_t(i)]) continue;
        if (!SubtitleStreamContainer(ext)) return true;
        if (ext == ".webm" && PictureSubtitleEntry(AItem.Subtitle_list[i])) return true;
    }
    return false;
}

} // namespace converter
