/*
 * Converts between clock texts, microsecond times, track pixels and list cells for trimming, and
 * writes the chosen clips with a size text into the item. The track's public conversions share
 * Place and Time and differ in the offset of the object they serve. Clips travel as the text that
 * ClipText writes and ParseClipText reads back, and StoreTrimClips expects that form.
 * StoreTrimClips works out no video rate itself: it takes one from its caller and passes it to
 * TrimSizeText.
 */
#include "editing/core/TrimClips.h"

#include "platform/FPU.h"
#include "platform/Format.h"
#include "shell/model/MyType.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace editing {

namespace {

bool IsClockDigit(char c) {
    return c >= '0' && c <= '9';
}

// A part of a clock text: digits only, below 60; -1 otherwise.
int ClockPart(const std::string& APart) {
    if (APart.empty()) return -1;
    int v = 0;
    for (char c : APart) {
        if (!IsClockDigit(c)) return -1;
        // The cap keeps a long run of digits from overflowing; a capped value is still far above
        // 59 and is refused below.
        v = std::min(v * 10 + (c - '0'), 1000);
    }
    return v < 60 ? v : -1;
}

// FormatFloat of "0" / "0.0": halves away from zero.
std::string TrimFixedText(double v, int decimals) {
    const double scale = decimals ? 10.0 : 1.0;
    // Rounded here so that the formatter has no tie left to decide: 2.5 without decimals becomes
    // 3. A negative value that rounds to 0 loses its sign below, so no "-0" appears.
    const double r = std::floor(std::fabs(v) * scale + 0.5) / scale;
    return plat::FormatC(decimals ? "%.1f" : "%.0f", v < 0 && r != 0 ? -r : r);
}

bool TrimContains(const std::string& AText, const char* APart) {
    return AText.find(APart) != std::string::npos;
}

} // namespace

// --- clock texts -------------------------------------------------------------------

int64_t ParseClockText(const std::string& AText) {
    const auto sep = std::find_if(AText.begin(), AText.end(), [](char c) { return !IsClockDigit(c); });
    // A text of digits alone, or an empty one, has no separator to split at.
    if (sep == AText.end()) return -1;
    std::vector<std::string> parts(1);
    for (char c : AText) {
        // Only the first separator found splits the text. Any other sign stays inside a part,
        // where ClockPart refuses it, and two separators in a row give an empty part, which is
        // refused too.
        if (c == *sep)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    if (parts.size() != 3) return -1;
    int64_t v[3];
    for (int i = 0; i < 3; i++) {
        v[i] = ClockPart(parts[size_t(i)]);
        if (v[i] < 0) return -1;
    }
    // "01:02:03" gives 3600 + 120 + 3 = 3723 seconds, thus 3723000000. The hours are below 60 as
    // well, so the largest text read is "59:59:59".
    return (v[0] * 3600 + v[1] * 60 + v[2]) * 1000000;
}

std::string ClockTextMs(int64_t AMicroseconds) {
    const int64_t t = std::max<int64_t>(AMicroseconds, 0);
    const int64_t s = t / 1000000;
    // The rest below a whole millisecond is cut, not rounded: 1999 microseconds show as ".01".
    return plat::FormatC("%.2lld:%.2lld:%.2lld.%.2lld", (long long)(s / 3600), (long long)(s / 60 % 60),
                         (long long)(s % 60), (long long)(t % 1000000 * 1000 / 1000000));
}

bool TrimSelectionFromTexts(const std::string& AStartText, const std::string& AEndText, int64_t ADuration,
                            int64_t& AStart, int64_t& AEnd) {
    if (ADuration <= 0) return false;
    const int64_t s = ParseClockText(AStartText), e = ParseClockText(AEndText);
    if (s < 0 || e < 0) return false;
    // Clamped before the comparison: in a file of 10 seconds, 5 to 15 becomes 5 to 10, while 12 to
    // 15 collapses to 10 and 10 and is refused.
    const int64_t cs = std::min(s, ADuration), ce = std::min(e, ADuration);
    if (cs >= ce) return false;
    AStart = cs;
    AEnd = ce;
    return true;
}

// --- the time track ----------------------------------------------------------------

int TTrimTrack::Place(int64_t ATime, int AOffset) const {
    if (!HasDuration()) return AOffset;
    // Microseconds per pixel. A file of 788 seconds has 1000000, so second 394 lies 394 pixels
    // after the offset.
    const double k = double(Duration) / Length;
    const int64_t t = std::clamp<int64_t>(ATime, 0, Duration);
    return int(plat::RoundHalfEven(double(t) / k)) + AOffset;
}

int64_t TTrimTrack::Time(int ALeft, int AOffset) const {
    if (!HasDuration()) return 0;
    // The same scale as in Place, used the other way round. The offset comes off first, and a
    // place before it gives a negative time that the clamp turns into 0.
    const double k = double(Duration) / Length;
    return std::clamp<int64_t>(plat::RoundHalfEven(k * (ALeft - AOffset)), 0, Duration);
}

int TTrimTrack::KnobLeft(int64_t ATime) const {
    return ClampKnob(Place(ATime, KnobMin)); // the end of the file: 802, not 803
}
int TTrimTrack::StartLeft(int64_t ATime) const {
    return Place(ATime, StartMin);
}
// The end handle's left edge is the bar's right edge, so it shares the bar's offset: the end of
// the file gives 21 + 788 = 809, which is EndMax.
int TTrimTrack::EndLeft(int64_t ATime) const {
    return Place(ATime, BarMin);
}
int64_t TTrimTrack::KnobTime(int ALeft) const {
    return Time(ALeft, KnobMin);
}
int64_t TTrimTrack::StartTime(int ALeft) const {
    return Time(ALeft, StartMin);
}
int64_t TTrimTrack::EndTime(int ALeft) const {
    return Time(ALeft, BarMin);
}
// Agrees with StartTime for the handle beside it: the bar begins HandleWidth further right, and
// BarMin is StartMin + HandleWidth, so both subtract to the same distance.
int64_t TTrimTrack::BarStart(int ALeft) const {
    return Time(ALeft, BarMin);
}
int64_t TTrimTrack::BarEnd(int ALeft, int AWidth) const {
    return Time(ALeft + AWidth, BarMin);
}

int TTrimTrack::ClampStart(int ALeft, int AEndLeft) {
    // The track's limit is applied last and so wins over the gap. With the end handle at 200 the
    // start handle stops at 186; with it at 21 the gap would ask for 7, but 8 is returned.
    return std::max(StartMin, std::min(ALeft, AEndLeft - HandleGap));
}
int TTrimTrack::ClampEnd(int ALeft, int AStartLeft) {
    return std::min(EndMax, std::max(ALeft, AStartLeft + HandleGap));
}
int TTrimTrack::ClampKnob(int ALeft) {
    return std::clamp(ALeft, KnobMin, KnobMax);
}
int TTrimTrack::ClampBar(int ALeft, int AWidth) {
    // A bar 100 wide can go no further right than 709. For one wider than the track the left limit
    // wins.
    return std::max(BarMin, std::min(ALeft, EndMax - AWidth));
}

// --- clips --------------------------------------------------------------------------

std::string ClipText(int64_t AStart, int64_t AEnd) {
    return std::to_string(AStart) + "," + std::to_string(AEnd);
}

bool ParseClipText(const std::string& AText, int64_t& AStart, int64_t& AEnd) {
    const size_t comma = AText.find(',');
    if (comma == std::string::npos) return false;
    auto number = [](const std::string& t, int64_t& v) {
        // At most 17 digits always fit into 64 bits, so the loop needs no overflow check. Signs,
        // blanks and a second comma fail the digit test.
        if (t.empty() || t.size() > 17) return false;
        v = 0;
        for (char c : t) {
            if (!IsClockDigit(c)) return false;
            v = v * 10 + (c - '0');
        }
        return true;
    };
    // Parsed into locals, so the caller's values stay untouched when either half is refused. The
    // order of the two times is not checked here.
    int64_t s = 0, e = 0;
    if (!number(AText.substr(0, comma), s) || !number(AText.substr(comma + 1), e)) return false;
    AStart = s;
    AEnd = e;
    return true;
}

int TClipGrid::Rows(int ACount) {
    // Rounds up: 8 thumbnails give (8 + 6) / 7 = 2 rows.
    return ACount <= 0 ? 0 : (ACount + Columns - 1) / Columns;
}

int TClipGrid::CanvasHeight(int ACount) {
    return ACount <= 0 ? BoxHeight : Rows(ACount) * CellHeight;
}

int TClipGrid::IndexAt(int X, int Y, int ACount) {
    if (X < 0 || Y < 0 || X >= CanvasWidth) return -1;
    const int column = X / CellWidth;
    if (column >= Columns) return -1; // the right margin: not the next row's first clip
    // Point (140, 110) is column 1 of row 1, thus index 8. The whole cell counts, including the
    // strip around the picture.
    const int index = column + (Y / CellHeight) * Columns;
    return index < ACount ? index : -1;
}

bool TClipGrid::OnCross(int X, int Y, int AIndex) {
    const int dx = X - PictureLeft(AIndex), dy = Y - PictureTop(AIndex);
    // The bounds are exclusive, which leaves 9 x 9 pixels: for the first thumbnail X 124 to 132
    // and Y 11 to 19.
    return 115 < dx && dx < 125 && 5 < dy && dy < 15;
}

// --- OK ------------------------------------------------------------------------------

int64_t TrimVideoBitrate(const TDVDItem& AItem, const TTrimEstimateProfile& AProfile) {
    // -2 and -1 are markers, not rates, and must be sorted out before the value is used. Any other
    // negative value counts as 0.
    if (AItem.Video_Bitrate == -2) return std::max<int64_t>(AItem.s_Video_Bitrate, 0);
    if (AItem.Video_Bitrate != -1) return std::max<int64_t>(AItem.Video_Bitrate, 0);
    const int w = AProfile.Width == -1 ? AItem.S_WIDTH : AProfile.Width;
    const int h = AProfile.Height == -1 ? AItem.S_HEIGHT : AProfile.Height;
    const double pixels = double(int64_t(w) * int64_t(h));
    std::string codec = AProfile.FormatCodec;
    // A chosen encoder replaces the container's codec. It is lowered to match the table, whose
    // names are compared whole.
    if (!AProfile.VideoEncoder.empty() && AProfile.VideoEncoder != "-1" && AProfile.VideoEncoder != AProfile.AutoText) {
        codec = AProfile.VideoEncoder;
        std::transform(codec.begin(), codec.end(), codec.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    }
    static const std::pair<const char*, double> divisors[] = {
        {"h264", 288},    {"libx264", 288},    {"avc1", 288},         {"h265", 576},         {"libx265", 576},
        {"vp9", 576},     {"libvpx-vp9", 576}, {"mpeg4", 172.8},      {"xvid", 172.8},       {"divx", 172.8},
        {"mpeg1", 115.2}, {"mpeg2", 115.2},    {"mpeg1video", 115.2}, {"mpeg2video", 115.2}, {"wmv1", 172.8},
        {"wmv2", 172.8},  {"wmv3", 172.8},     {"msmpeg4", 172.8},
    };
    // Used when no name in the table matches; a larger divisor means a lower rate.
    double d = AProfile.Best ? 160 : 300;
    for (const auto& [name, value] : divisors)
        if (codec == name) d = value;
    // 1920 x 1080 in h264 gives 2073600 / 288 = 7200 kbit/s, returned as 7200000.
    if (!AProfile.Best) return std::max<int64_t>(plat::RoundHalfEven(pixels / d * 1000), 0);
    // The source's codec name as the decoder gives it ("hevc" for HEVC):
    // the last match wins.
    static const std::pair<const char*, double> factors[] = {
        {"vp9", 576},  {"h265", 576}, {"hevc", 576},       {"h264", 288},       {"mpeg4", 173},
        {"divx", 173}, {"xvid", 173}, {"mpeg1video", 115}, {"mpeg2video", 115},
    };
    double f = 160;
    for (const auto& [name, value] : factors)
        if (TrimContains(AItem.s_VideoEncoder, name)) f = value;
    // In kbit/s; a source rate of 0 or less counts as 2000.
    const double source = AItem.s_Video_Bitrate / 1000 > 0 ? double(AItem.s_Video_Bitrate / 1000) : 2000.0;
    const double sourcePixels = double(AItem.S_WIDTH) * double(AItem.S_HEIGHT);
    // A source without a picture size: its rate is taken unscaled.
    const double scaled = sourcePixels > 0 ? double(plat::RoundHalfEven(pixels * source / sourcePixels)) : source;
    // The source's rate is scaled by picture area, then by the ratio of the codecs. From 1920 x
    // 1080 h264 at 8000 kbit/s to 1280 x 720 h265: 3556 / 576 x 288 = 1778 kbit/s.
    return std::max<int64_t>(plat::RoundHalfEven(scaled / d * f * 1000), 0);
}

std::string TrimSizeTextOfMegabytes(double AMegabytes) {
    // The unit is chosen before rounding, so 1023.6 still shows "1024 MB", while 1536 shows "1.5
    // GB".
    if (AMegabytes >= 1024) return TrimFixedText(AMegabytes / 1024, 1) + " GB";
    return TrimFixedText(AMegabytes, 0) + " MB";
}

std::string TrimSizeText(const TDVDItem& AItem, int64_t AVideoBitrate, int64_t ASpan) {
    int64_t a = AItem.Audio_Bitrate < 0 ? AItem.s_Audio_Bitrate : AItem.Audio_Bitrate;
    a = std::max<int64_t>(a, 0);
    // Kilobytes per second. 8192000 bit/s without audio are 1000, so 60 seconds make 60000 / 1024
    // = 58.6, shown as "59 MB".
    const float rate = float(double(AVideoBitrate) / 1024 / 8 + double(a) / 1024 / 8);
    return TrimSizeTextOfMegabytes(double(rate) * (double(ASpan) / 1000000.0) / 1024);
}

void StoreTrimClips(TDVDItem& AItem, const std::vector<std::string>& AClips, int64_t AVideoBitrate,
                    const std::string& ASeveralText) {
    AItem.ClipList.Clear();
    for (const std::string& c : AClips)
        AItem.ClipList.Add(c);
    // Stays 0 for no clip or a single one; only several clips add to it below.
    AItem.ClipTotalDuration = 0;
    if (AClips.empty()) {
        AItem.Clip = false;
        AItem.StartTime = 0;
        // Without clips the whole file is the span, and the size text below is taken from these
        // two fields, so they are set first.
        AItem.EndTime = AItem.FDuration;
        AItem.Size_t = TrimSizeText(AItem, AVideoBitrate, AItem.EndTime - AItem.StartTime);
    } else if (AClips.size() == 1) {
        int64_t s = 0, e = 0;
        ParseClipText(AClips[0], s, e);
        AItem.Clip = true;
        AItem.StartTime = s;
        AItem.EndTime = e;
        AItem.Size_t = TrimSizeText(AItem, AVideoBitrate, e - s);
    } else {
        // StartTime and EndTime keep their former values here. Clips "0,2000000" and
        // "5000000,6000000" add up to 3000000; one that is unreadable or has no length adds
        // nothing.
        AItem.Clip = true;
        for (const std::string& c : AClips) {
            int64_t s = 0, e = 0;
            if (ParseClipText(c, s, e) && e > s) AItem.ClipTotalDuration += e - s;
        }
        AItem.Size_t = ASeveralText;
    }
}

} // namespace editing
