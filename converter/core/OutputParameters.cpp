/*
 * Translates the output settings between the dialog's captions and edit fields on one side and the
 * numbers of items and profiles on the other, and estimates the resulting file sizes.
 * SetMyFormatState fills the choice lists and the dialog state from a profile and an item,
 * SwitchClicked and ChoiceChosen keep the controls consistent, and ApplyDialogToItems or
 * UserProfileValues read the state back through the same small readers. In the numbers -1 stands
 * for automatic, and a video bit rate of -2 for the second automatic choice. PickProfileForItems
 * takes a profile to the items without the dialog state. The remaining functions convert slider
 * positions to values and back.
 */
#include "converter/core/OutputParameters.h"
#include "converter/core/TaskItemRules.h"

#include "converter/core/ChannelNames.h"
#include "converter/core/ConverterUtils.h"
#include "converter/core/OptionText.h"
#include "shell/model/LanTable.h"
#include "shell/model/SubtitleChoice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace converter {

const char* const kEightChannelKey = "Channel_8";

namespace {

constexpr int kSizeCount = 5;
// The order is shared: entry i belongs to quick position i + 1, and position 0 takes every other
// caption. QCPositionOfSize has its own table of numbers, which has to keep the same order.
const char* const kSizes[kSizeCount] = {"720*480", "1280*720", "1920*1080", "2560*1440", "3840*2160"};

bool ContainsParam(const std::vector<std::string>& l, const std::string& s) {
    return std::find(l.begin(), l.end(), s) != l.end();
}

// Round with halves to the even neighbour.
int64_t Round(double v) {
    // Converting NaN or an infinity to an integer is undefined in C++, so both count as 0.
    if (!std::isfinite(v)) return 0;
    return int64_t(std::nearbyint(v));
}

// FormatFloat of "0" / "0.0": halves away from zero.
std::string FormatFixed(double v, int decimals) {
    const double scale = decimals ? 10.0 : 1.0;
    // Rounding happens before printing because snprintf would round the exact half 1.25 to "1.2";
    // here 12.5 + 0.5 gives 13 and so "1.3". Any number of decimals other than 0 is treated as
    // one.
    double r = std::floor(std::fabs(v) * scale + 0.5) / scale;
    // The sign is put back only on a value that is not zero, so "-0" is never printed.
    if (v < 0 && r != 0) r = -r;
    char buf[64];
    std::snprintf(buf, sizeof buf, decimals ? "%.1f" : "%.0f", r);
    return buf;
}

// The caption up to its first blank (the whole caption without one).
std::string BeforeBlank(const std::string& c) {
    size_t p = c.find(' ');
    return p == std::string::npos ? c : c.substr(0, p);
}

// The leading run of digits and points, taken only when it ends before the
// caption's last character; otherwise the whole caption.
std::string LeadingNumber(const std::string& c) {
    // "29.97 fps" gives "29.97". A caption that starts with another character gives an empty text,
    // and the callers pass their old value as the fallback for it.
    size_t n = 0;
    while (n < c.size() && ((c[n] >= '0' && c[n] <= '9') || c[n] == '.'))
        ++n;
    return n < c.size() ? c.substr(0, n) : c;
}

int IntOr(const std::string& s, int def) {
    return shell::LanInt(s, def);
}

// The channel caption of a count.
std::string ChannelCaption(int ch, const TSetTexts& t) {
    // The counts run parallel to the ChannelTexts filled in SetTextsOf. Another count becomes its
    // plain number, so -1 gives "-1".
    const int counts[4] = {1, 2, 6, 8};
    for (int i = 0; i < 4; ++i)
        if (ch == counts[i]) return t.ChannelTexts[i];
    return std::to_string(ch);
}

// --- readers shared by Updata_set and Save as --------------------------------

void ReadCustomSize(TSetDialogState& st, int sw, int sh, int& w, int& h) {
    // A width below 1 is replaced by the source's, one above 7680 by 7680, and the height likewise
    // with 4320. The corrected number is written back to the edit field, so the dialog state holds
    // the value that was really used.
    w = IntOr(st.Edit[seWidth], 0);
    if (w < 1 || w > 7680) {
        w = w < 1 ? sw : 7680;
        st.Edit[seWidth] = std::to_string(w);
    }
    h = IntOr(st.Edit[seHeight], 0);
    if (h < 1 || h > 4320) {
        h = h < 1 ? sh : 4320;
        st.Edit[seHeight] = std::to_string(h);
    }
}

// Both fields must be filled; with one of them empty the callers go by the size caption instead.
bool CustomSize(const TSetDialogState& st) {
    return st.Active(ssSize) && !st.Edit[seWidth].empty() && !st.Edit[seHeight].empty();
}

void SizeFromCaption(const std::string& c, int& w, int& h) {
    size_t star = c.find('*');
    // Without a "*" the caption names no size, and both numbers keep what the caller put in. The
    // same old values serve as the fallback for each half, so they must be set before the call.
    if (star == std::string::npos) return;
    w = IntOr(c.substr(0, star), w);
    h = IntOr(c.substr(star + 1), h);
}

int64_t CustomVideoBitrate(TSetDialogState& st, int64_t sourceRate) {
    // The field holds thousands of bits per second and the result is in bits: 5000 gives 5000000.
    // Below 1 the source's rate is used, and the field receives the corrected number.
    int64_t v = IntOr(st.Edit[seVideoBitrate], 0);
    if (v < 1 || v > 10000000) {
        v = v < 1 ? sourceRate / 1000 : 10000000;
        st.Edit[seVideoBitrate] = std::to_string(v);
    }
    return v * 1000;
}

int64_t CaptionVideoBitrate(const std::string& c, int64_t old, const TSetTexts& t, bool withB) {
    // "2500 kbps" gives 2500000. The number is read first and then overruled when the caption is
    // one of the two automatic texts. Without withB the second text keeps the old rate, since -2
    // is not wanted for the parts of a merged item.
    int64_t v = int64_t(IntOr(BeforeBlank(c), int(old / 1000))) * 1000;
    if (c == t.A)
        v = -1;
    else if (c == t.B)
        v = withB ? -2 : old;
    return v;
}

int64_t CustomAudioBitrate(TSetDialogState& st, int64_t sourceRate) {
    int64_t v = IntOr(st.Edit[seAudioBitrate], 0);
    if (v < 1) {
        // The source's rate is rounded here, not cut: 127999 gives 128. Unlike the video rate,
        // this one has no upper limit.
        v = Round(double(sourceRate) / 1000);
        st.Edit[seAudioBitrate] = std::to_string(v);
    }
    return v * 1000;
}

int64_t CaptionAudioBitrate(const std::string& c, int64_t old, const TSetTexts& t) {
    if (c == t.A) return -1;
    // Read as a decimal number, so that "1411.2 kbps" keeps its fraction and gives 1411200.
    return Round(ParseNumber(BeforeBlank(c), double(old) / 1000) * 1000);
}

double CustomFrameRate(TSetDialogState& st, double sourceRate) {
    double f = ParseNumber(st.Edit[seFrameRate], -1);
    // Written as a negation so that NaN is caught too. The source's rate is then taken with two
    // decimals: 23.976 gives 2398 and so 23.98.
    if (!(f > 0)) {
        f = double(Round(sourceRate * 100)) / 100;
        st.Edit[seFrameRate] = FloatToDotText(f);
    } else if (f > 160) {
        f = 160;
        st.Edit[seFrameRate] = "160";
    }
    return f;
}

double CaptionFrameRate(const std::string& c, double old, const TSetTexts& t) {
    if (c == t.A) return -1;
    return ParseNumber(LeadingNumber(c), old);
}

int64_t CaptionSampleRate(const std::string& c, int64_t old, const TSetTexts& t) {
    if (c == t.A) return -1;
    return IntOr(LeadingNumber(c), int(old));
}

int CaptionChannels(const std::string& c, const TSetTexts& t) {
    if (c == t.A) return -1;
    // The caption is trimmed because SetMyFormatState trims the channel list in the same way. The
    // name is looked up in the language of the texts, so t.Language must fit the captions.
    return ChannelCountOfName(t.Language, TrimText(c));
}

// The audio encoder caption as stored: "Default" and A are automatic.
std::string StoredAudioEncoder(const std::string& c, const TSetTexts& t) {
    // The three spellings of automatic are stored as one value, which keeps the stored encoder
    // independent of the dialog's language.
    if (c == "Default" || c == t.A || c.empty()) return "-1";
    return c;
}

// --- the estimate ---------------------------------------------------------

double DivisorOf(const std::string& c, double other) {
    // The divisor turns a picture area into kilobits per second, so a larger one means a lower
    // rate. For 1280 by 720, 921600 / 288 gives 3200 for h264 and 921600 / 576 gives 1600 for
    // h265. Names must match exactly, in lower case.
    static const std::pair<const char*, double> table[] = {
        {"h264", 288},    {"libx264", 288},    {"avc1", 288},         {"h265", 576},         {"libx265", 576},
        {"vp9", 576},     {"libvpx-vp9", 576}, {"mpeg4", 172.8},      {"xvid", 172.8},       {"divx", 172.8},
        {"mpeg1", 115.2}, {"mpeg2", 115.2},    {"mpeg1video", 115.2}, {"mpeg2video", 115.2}, {"wmv1", 172.8},
        {"wmv2", 172.8},  {"wmv3", 172.8},     {"msmpeg4", 172.8},
    };
    for (const auto& [name, d] : table)
        if (c == name) return d;
    return other;
}

// Works on the item's already converted numbers, so it has to run after all of them are set.
// Automatic values are replaced by the source's for the calculation only; of the item itself just
// Size_t changes. The result fields are overwritten on each call, so the last item estimated
// decides them.
void Estimate(TDVDItem& p, const TSetDialogState& st, const TApplyEnv& env, TApplyResult& res) {
    const int w = p.Width == -1 ? p.S_WIDTH : p.Width;
    const int h = p.Height == -1 ? p.S_HEIGHT : p.Height;
    const int64_t a = p.Audio_Bitrate == -1 ? p.s_Audio_Bitrate : p.Audio_Bitrate;
    int64_t v = p.Video_Bitrate;
    if (v == -1) {
        res.OutputFormatName = env.DefaultVideoCodec ? env.DefaultVideoCodec(p.EXT) : std::string();
        std::string c = LowerAscii(p.VideoEncoder);
        // An automatic encoder is estimated as the container's default codec. Without a callback
        // that name is empty, and the general divisor applies.
        if (p.VideoEncoder.empty() || p.VideoEncoder == "-1" || p.VideoEncoder == env.Texts.A) c = res.OutputFormatName;
        v = EstimatedVideoBitrate(p, w, h, c, st.Down[ssBest], env.CompressQuality);
        res.CompressEnabled = true;
    } else {
        res.CompressEnabled = false;
    }
    if (v < 0) v = 0; // -2: the size is not known beforehand; count the audio only
    // Bits per second become kilobytes per second, and the times are in microseconds. With 3200000
    // for video and 128000 for audio that is 390.625 + 15.625 = 406.25; 600 seconds then give
    // 243750 KB, shown as "238 MB".
    const double rate = double(a) / 1024 / 8 + double(v) / 1024 / 8;
    const double seconds = double(p.EndTime - p.StartTime) / 1000000.0;
    p.Size_t = SizeTextOfMegabytes(seconds * rate / 1024);
}

// Steps 6 to 11 of an item, from the captions.
void ApplyCommon(TDVDItem& p, const TSetDialogState& st, const TSetTexts& t) {
    p.VideoEncoder = st.Caption[sbVideoEncoder];
    p.AspectRatio = st.Caption[sbAspect];
    p.Norm = IntOr(st.Caption[sbNorm], p.Norm);
    p.AudioEncoder = StoredAudioEncoder(st.Caption[sbAudioEncoder], t);
    p.Sample_Rate = CaptionSampleRate(st.Caption[sbSampleRate], p.Sample_Rate, t);
    p.Channels = CaptionChannels(st.Caption[sbChannels], t);
    // The slider's position is turned into a percentage first and then into the stored volume,
    // where 100 percent becomes -1.
    p.Audio_Volume = AudioVolumeOfPercent(VolumePercentAt(st.VolumeX));
}

// Sets one part of a merged item from the captions alone; the edit fields are not read, which is
// why the state can be const. Each part gets its own size estimate, which ApplyToItem adds up.
void ApplyToMember(TDVDItem& m, const TSetDialogState& st, const TApplyEnv& env, TApplyResult& res) {
    const TSetTexts& t = env.Texts;
    SizeFromCaption(st.Caption[sbSize], m.Width, m.Height);
    m.Video_Bitrate = CaptionVideoBitrate(st.Caption[sbVideoBitrate], m.Video_Bitrate, t, false);
    m.Audio_Bitrate = CaptionAudioBitrate(st.Caption[sbAudioBitrate], m.Audio_Bitrate, t);
    m.Frame_Rate = CaptionFrameRate(st.Caption[sbFrameRate], m.Frame_Rate, t);
    ApplyCommon(m, st, t);
    Estimate(m, st, env, res);
    m.State = "Ready";
}

void ApplyToItem(TDVDItem& p, TSetDialogState& st, const TApplyEnv& env, TApplyResult& res) {
    const TSetTexts& t = env.Texts;
    if (p.Merge) {
        double total = 0;
        // The smallest height starts above any expected picture height, so that the first part
        // replaces it.
        int maxW = 0, maxH = 0, minH = 100000;
        for (auto& m : p.MergeItem) {
            ApplyToMember(*m, st, env, res);
            // The sum is built from the rounded size texts, so it is only as exact as what is
            // shown for the parts.
            total += SizeTextToMegabytes(m->Size_t);
            maxW = std::max(maxW, m->S_WIDTH);
            maxH = std::max(maxH, m->S_HEIGHT);
            minH = std::min(minH, m->S_HEIGHT);
        }
        p.Size_t = total > 0 ? SizeTextOfMegabytes(total) : p.Size_s;
        if (maxH > 0) {
            // The merged picture gets the mean of the largest and smallest height, and the largest
            // width scaled along. Parts of 1920 by 1080 and 1280 by 720 give a height of 900 and a
            // width of 1920 * 900 / 1080 = 1600.
            const int64_t hh = Round(double(maxH + minH) / 2);
            const int64_t ww = Round(double(maxW) * double(hh) / maxH);
            // Both sides are cut to even numbers, as the common 4:2:0 picture formats need: 853
            // becomes 852.
            p.Width = int(ww / 2 * 2);
            p.Height = int(hh / 2 * 2);
        } else {
            // No part has a picture: the size stays automatic.
            p.Width = -1;
            p.Height = -1;
        }
    }
    res.QCLeft = kQCLeft + kQCStep * QCPositionOfCaption(st.Caption[sbSize]);
    // This follows the merge block on purpose: the computed size is the starting value, and a
    // custom size or a caption with "*" replaces it.
    if (CustomSize(st)) {
        ReadCustomSize(st, p.S_WIDTH, p.S_HEIGHT, p.Width, p.Height);
    } else {
        const std::string& c = st.Caption[sbSize];
        // The texts are tested for being empty first, because an empty text is found in every
        // caption and would make each size automatic.
        const bool automatic =
            (!t.A.empty() && c.find(t.A) != std::string::npos) || (!t.B.empty() && c.find(t.B) != std::string::npos);
        // A merged item keeps the size computed from its parts when the caption is automatic.
        if (automatic && !p.Merge) {
            p.Width = -1;
            p.Height = -1;
        }
        SizeFromCaption(c, p.Width, p.Height);
    }
    if (st.Active(ssVideoBitrate) && !st.Edit[seVideoBitrate].empty())
        p.Video_Bitrate = CustomVideoBitrate(st, p.s_Video_Bitrate);
    else
        p.Video_Bitrate = CaptionVideoBitrate(st.Caption[sbVideoBitrate], p.Video_Bitrate, t, true);
    if (st.Active(ssAudioBitrate) && !st.Edit[seAudioBitrate].empty())
        p.Audio_Bitrate = CustomAudioBitrate(st, p.s_Audio_Bitrate);
    else
        p.Audio_Bitrate = CaptionAudioBitrate(st.Caption[sbAudioBitrate], p.Audio_Bitrate, t);
    if (st.Active(ssFrameRate) && !st.Edit[seFrameRate].empty())
        p.Frame_Rate = CustomFrameRate(st, p.s_Frame_Rate);
    else
        p.Frame_Rate = CaptionFrameRate(st.Caption[sbFrameRate], p.Frame_Rate, t);
    ApplyCommon(p, st, t);
    // A merged item already has the sum of its parts as its size, so it is not estimated from its
    // own values.
    if (!p.Merge) Estimate(p, st, env, res);
    p.State = "Ready";
}

} // namespace

bool TSetDialogState::Active(TSetSwitch s) const {
    // The three video switches also need the video controls to be enabled; the audio bit rate
    // switch works without them.
    const bool video = s == ssSize || s == ssVideoBitrate || s == ssFrameRate;
    return Down[s] && Enabled[s] && (!video || VideoEnabled);
}

TFixedChoices CurrentFixedChoices() {
    TFixedChoices f;
    auto copy = [](const plat::TStringList& l, std::vector<std::string>& out) {
        // The order of the lists is kept, because SetMyFormatState uses the profile's norm and
        // deinterlace values as indexes into them.
        for (int i = 0; i < l.Count(); ++i)
            out.push_back(l[i]);
    };
    copy(shell::AspectChoices(), f.Aspect);
    copy(shell::NormChoices(), f.Norm);
    copy(shell::DeinterlaceChoices(), f.Deinterlace);
    return f;
}

TSetTexts SetTextsOf(const shell::TLanTable& ATable, const std::string& ALanguage) {
    TSetTexts t;
    t.A = ATable.GetLanText("string_0073");
    t.B = ATable.GetLanText("string_0074");
    t.Language = ALanguage;
    // The order must be that of the counts 1, 2, 6 and 8 in ChannelCaption.
    t.ChannelTexts = {ATable.GetLanText("string_0057"), ATable.GetLanText("string_0058"),
                      ATable.GetLanText("string_0059"), ATable.GetLanText(kEightChannelKey)};
    return t;
}

std::vector<std::string> SplitChoices(const std::string& AText) {
    std::vector<std::string> out;
    // An empty text gives no choice at all, not one empty choice. Inside a text empty fields are
    // kept, "a,,b" gives three entries, because SetMyFormatState goes by the positions.
    if (AText.empty()) return out;
    size_t start = 0;
    for (;;) {
        size_t comma = AText.find(',', start);
        out.push_back(AText.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// Expects the switch's new position already in Down. Only the bit rate and VBR switches affect
// other controls.
void SwitchClicked(TSetDialogState& st, TSetSwitch s, const TSetTexts& t) {
    if (s == ssVideoBitrate) {
        if (st.Down[ssVideoBitrate]) {
            st.QuickSetX = kQuickSetMiddle;
            // A fixed bit rate excludes VBR and best quality, so both are released and locked.
            // Releasing the switch unlocks them again but does not press them.
            st.Enabled[ssVBR] = st.Enabled[ssBest] = false;
            st.Down[ssVBR] = st.Down[ssBest] = false;
            st.VideoBitButtonEnabled = true;
        } else {
            st.Enabled[ssVBR] = st.Enabled[ssBest] = true;
        }
    } else if (s == ssVBR) {
        st.VideoBitButtonEnabled = !st.Down[ssVBR];
        if (st.VideoBitButtonEnabled && st.Caption[sbVideoBitrate] != t.A) st.QuickSetX = kQuickSetMiddle;
    }
}

void ChoiceChosen(TSetDialogState& st, TSetButton b, const std::string& text, const TSetTexts& t) {
    // The caption is stored before the test, so that a bit rate chosen just now counts. Any rate
    // but the automatic one puts the quick-set knob in the middle.
    st.Caption[b] = text;
    if (st.Caption[sbVideoBitrate] != t.A) st.QuickSetX = kQuickSetMiddle;
}

// Each list is split from the profile's text; an entry beginning with "C" at a fixed position is
// taken out and allows a custom value. The item's own value is then looked up as a caption, and if
// the list lacks it, it goes into the edit field with the switch pressed. The item can be changed
// too: its size is read back from the fields, and an empty audio encoder becomes "-1".
void SetMyFormatState(const TFormat& AProfile, TDVDItem* I, const TSetTexts& t, const TFixedChoices& fixed,
                      TSetChoices& L, TSetDialogState& st) {
    TFormat P = AProfile;
    // 1. Switches, fixed lists, volume.
    st.Down[ssVBR] = st.Down[ssBest] = false;
    if (!fixed.Aspect.empty()) st.Caption[sbAspect] = fixed.Aspect[0];
    const int deint = P.Deinterlace ? 1 : 0;
    // An index outside the fixed list leaves the caption as it was; the same goes for the norm.
    if (deint < int(fixed.Deinterlace.size())) st.Caption[sbDeinterlace] = fixed.Deinterlace[deint];
    if (P.Norm >= 0 && P.Norm < int(fixed.Norm.size())) st.Caption[sbNorm] = fixed.Norm[P.Norm];
    st.VolumeX = kVolumeDefault;
    // 2. The video controls.
    st.VideoEnabled = P.Resolution != "0*0";
    // 3. The quick-set knob.
    st.QuickSetX = kQuickSetMiddle;
    st.QuickSetLevel = 1;
    // Without an item the choice lists and the captions that depend on it stay untouched.
    if (!I) return;
    // 4.1 Size.
    L.Size = SplitChoices(P.Resolution);
    st.Down[ssSize] = false;
    if (!L.Size.empty()) st.Caption[sbSize] = L.Size[0];
    const std::string r = std::to_string(I->Width) + "*" + std::to_string(I->Height);
    // A size of its own that the list does not offer is shown as a custom size. The values -1 and
    // 0 name no size and never press the switch.
    if (!ContainsParam(L.Size, r) && I->Width != -1 && I->Width != 0) {
        st.Down[ssSize] = true;
        st.Edit[seWidth] = std::to_string(I->Width);
        st.Edit[seHeight] = std::to_string(I->Height);
    } else if (ContainsParam(L.Size, r)) {
        st.Caption[sbSize] = r;
    }
    if (L.Size.size() > 2) {
        // The marker is looked for only in lists of more than two entries; with a shorter list the
        // switch stays enabled or disabled as before.
        if (!L.Size[1].empty() && L.Size[1][0] == 'C') {
            L.Size.erase(L.Size.begin() + 1);
            st.Enabled[ssSize] = true;
            // The source's size is only a proposal and must not overwrite the item's own size,
            // entered above.
            if (!st.Down[ssSize]) {
                st.Edit[seWidth] = std::to_string(I->S_WIDTH);
                st.Edit[seHeight] = std::to_string(I->S_HEIGHT);
            }
        } else {
            st.Enabled[ssSize] = false;
            st.Down[ssSize] = false;
        }
    }
    if (st.Enabled[ssSize] && st.Down[ssSize]) {
        I->Width = IntOr(st.Edit[seWidth], I->S_WIDTH);
        I->Height = IntOr(st.Edit[seHeight], I->S_HEIGHT);
    } else if (ContainsParam(L.Size, r)) {
        st.Caption[sbSize] = r;
    } else if (!L.Size.empty()) {
        st.Caption[sbSize] = L.Size[0];
    }
    // 4.3 Video encoder.
    if (P.VideoEnclist.empty()) P.VideoEnclist = "-1";
    L.VideoEncoder = SplitChoices(P.VideoEnclist);
    st.Caption[sbVideoEncoder] = ContainsParam(L.VideoEncoder, I->VideoEncoder) ? I->VideoEncoder
                                 : L.VideoEncoder.empty()                       ? std::string()
                                                                                : L.VideoEncoder[0];
    // 4.4 Video bit rate.
    st.Down[ssVideoBitrate] = false;
    L.VideoBitrate = SplitChoices(P.VideoBitrate);
    if (L.VideoBitrate.size() > 2) {
        // The marker stands third here, since the first two entries are the automatic choices for
        // -1 and -2. Taking it out leaves their positions unchanged.
        if (!L.VideoBitrate[2].empty() && L.VideoBitrate[2][0] == 'C') {
            L.VideoBitrate.erase(L.VideoBitrate.begin() + 2);
            st.Enabled[ssVideoBitrate] = true;
            st.Edit[seVideoBitrate] = std::to_string(I->s_Video_Bitrate / 1000);
        } else {
            st.Enabled[ssVideoBitrate] = false;
        }
    }
    if (!L.VideoBitrate.empty()) {
        if (I->Video_Bitrate == -1)
            st.Caption[sbVideoBitrate] = L.VideoBitrate[0];
        else if (I->Video_Bitrate == -2 && L.VideoBitrate.size() > 1)
            st.Caption[sbVideoBitrate] = L.VideoBitrate[1];
    }
    {
        const std::string vt = std::to_string(I->Video_Bitrate / 1000) + " kbps";
        if (ContainsParam(L.VideoBitrate, vt)) {
            // The item's rate is compared as text, so the list has to spell it alike: 2500000
            // matches "2500 kbps".
            st.Caption[sbVideoBitrate] = vt;
        } else if (I->Video_Bitrate != -1 && I->Video_Bitrate != -2 && I->Video_Bitrate != 0) {
            st.Down[ssVideoBitrate] = true;
            st.Edit[seVideoBitrate] = std::to_string(I->Video_Bitrate / 1000);
            // Called as if the user had pressed the switch, so that the controls depending on it
            // follow.
            SwitchClicked(st, ssVideoBitrate, t);
        }
    }
    // 4.5 Frame rate.
    st.Down[ssFrameRate] = false;
    L.FrameRate = SplitChoices(P.FrameRate);
    if (L.FrameRate.size() > 2) {
        if (!L.FrameRate[1].empty() && L.FrameRate[1][0] == 'C') {
            L.FrameRate.erase(L.FrameRate.begin() + 1);
            st.Enabled[ssFrameRate] = true;
            st.Edit[seFrameRate] = FloatToDotText(double(Round(I->s_Frame_Rate * 100)) / 100);
        } else {
            st.Enabled[ssFrameRate] = false;
        }
    }
    if (!L.FrameRate.empty()) st.Caption[sbFrameRate] = L.FrameRate[0];
    {
        const std::string ft = FloatToDotText(I->Frame_Rate) + " fps";
        if (ContainsParam(L.FrameRate, ft)) {
            // A rate found in the list needs no custom field; -1 matches neither branch and leaves
            // the first entry as the caption.
            st.Caption[sbFrameRate] = ft;
        } else if (I->Frame_Rate > 0) {
            st.Down[ssFrameRate] = true;
            st.Edit[seFrameRate] = FloatToDotText(I->Frame_Rate);
        }
    }
    // 4.6 Aspect. The list is the fixed one and the profile's own frame
    // aspect (a vertical 9:16 or 4:5 one): shown as it is, so that OK
    // without changes keeps it.
    L.Aspect = fixed.Aspect;
    // The value "1" is left out because it stands for the source's aspect. The second value is
    // tested against the list already extended by the first, so the same aspect is added once.
    for (const std::string& a : {P.Zoom, I->AspectRatio})
        if (IsAspectValue(a) && a != "1" && !ContainsParam(L.Aspect, a)) L.Aspect.push_back(a);
    st.Caption[sbAspect] = ContainsParam(L.Aspect, I->AspectRatio) ? I->AspectRatio
                           : fixed.Aspect.empty()                  ? std::string("Auto")
                                                                   : fixed.Aspect[0];
    // 4.7 Audio encoder ("Default": the automatic encoder).
    L.AudioEncoder = SplitChoices(P.AudioEnclist.empty() ? std::string("Default") : P.AudioEnclist);
    if (I->AudioEncoder.empty()) I->AudioEncoder = "-1";
    // The first entry exists in any case, because the text that was split is never empty.
    st.Caption[sbAudioEncoder] = ContainsParam(L.AudioEncoder, I->AudioEncoder) ? I->AudioEncoder : L.AudioEncoder[0];
    // 4.8 Audio bit rate.
    st.Down[ssAudioBitrate] = false;
    L.AudioBitrate = SplitChoices(P.AudioBitrate);
    if (L.AudioBitrate.size() > 2) {
        // Only one automatic entry precedes the marker here, so it is the second entry and not the
        // third as with the video rate.
        if (!L.AudioBitrate[1].empty() && L.AudioBitrate[1][0] == 'C') {
            L.AudioBitrate.erase(L.AudioBitrate.begin() + 1);
            st.Enabled[ssAudioBitrate] = true;
            st.Edit[seAudioBitrate] = std::to_string(Round(double(I->s_Audio_Bitrate) / 1000));
        } else {
            st.Enabled[ssAudioBitrate] = false;
        }
    }
    if (!L.AudioBitrate.empty()) st.Caption[sbAudioBitrate] = L.AudioBitrate[0];
    {
        const std::string at = FloatToDotText(double(I->Audio_Bitrate) / 1000) + " kbps";
        if (ContainsParam(L.AudioBitrate, at)) {
            st.Caption[sbAudioBitrate] = at;
        } else if (I->Audio_Bitrate > 0) {
            st.Down[ssAudioBitrate] = true;
            // The division is done in floating point, so 1411200 is shown with its fraction and
            // not cut to 1411.
            st.Edit[seAudioBitrate] = FloatToDotText(double(I->Audio_Bitrate) / 1000);
        }
    }
    // 4.9 Sample rate.
    L.SampleRate = SplitChoices(P.SampleRate);
    {
        const std::string sr = std::to_string(I->Sample_Rate) + " Hz";
        st.Caption[sbSampleRate] = ContainsParam(L.SampleRate, sr) ? sr
                                   : L.SampleRate.empty()          ? std::string()
                                                                   : L.SampleRate[0];
    }
    // 4.10 Channels and the two flags.
    L.Channel = SplitChoices(P.Channel);
    for (std::string& c : L.Channel)
        c = TrimText(c);
    // UserProfileValues stores 1 or -1, so only values from 1 on press the switch. A pressed VBR
    // switch locks the bit rate button, as in SwitchClicked.
    st.Down[ssVBR] = P.VBR >= 1;
    st.VideoBitButtonEnabled = !st.Down[ssVBR];
    st.Down[ssBest] = P.best;
    {
        const std::string c = ChannelCaption(I->Channels, t);
        st.Caption[sbChannels] = ContainsParam(L.Channel, c) ? c : L.Channel.empty() ? std::string() : L.Channel[0];
    }
}

std::optional<std::string> LimitedEditText(TSetEdit AEdit, const std::string& AText) {
    // The table is indexed by the edit field, so its order must follow TSetEdit. No result means
    // that the text can stay: a number within the limit, or a text read as the fallback 1.
    static const int limits[seEditCount] = {7680, 4320, 100000, 120, 3000};
    const int v = IntOr(AText, 1);
    if (v > limits[AEdit]) return std::to_string(limits[AEdit]);
    return std::nullopt;
}

bool QuickSetMayDrag(const TSetDialogState& st, const TSetTexts& t) {
    // The knob works on an automatic rate or with VBR; a pressed custom bit rate blocks it in both
    // cases.
    return (st.Caption[sbVideoBitrate] == t.A || st.Down[ssVBR]) && !st.Down[ssVideoBitrate];
}

int QuickSetLevelAt(int AX) {
    const int d = ClampQuickSetX(AX) - kQuickSetLeft;
    // A remainder of up to 88 pixels stays on the lower level, one from 89 on goes to the next.
    return d / kQuickSetStep + (d % kQuickSetStep > 88 ? 1 : 0);
}

int ClampQuickSetX(int AX) {
    return std::clamp(AX, kQuickSetLeft, kQuickSetRight);
}

int VolumePercentAt(int AX) {
    // Nine pixels make ten percent and the rest is cut off: an offset of 50 gives 5 and so 50
    // percent.
    return ((std::clamp(AX, kVolumeLeft, kVolumeRight) - kVolumeLeft) / 9) * 10;
}

int VolumeDragX(int AX, int ADx) {
    // Movements of up to 8 pixels count as no drag and return the position unchanged.
    if (std::abs(ADx) <= 8) return AX;
    return std::clamp(AX + ADx, kVolumeLeft, kVolumeRight);
}

int AudioVolumeOfPercent(int APercent) {
    // The stored volume is half the percentage, which AudioVolumeGain doubles again: 150 percent
    // is stored as 75 and gives a gain of 1.5. The steps of ten from VolumePercentAt are even, so
    // nothing is lost by halving. 100 percent becomes -1, which means a gain of 1.
    return APercent == 100 ? -1 : APercent / 2;
}

double AudioVolumeGain(int AAudioVolume) {
    if (AAudioVolume < 0) return 1.0;
    // The cap at 100 limits the gain to 2.
    return std::min(AAudioVolume, 100) * 2 / 100.0;
}

std::array<bool, kQCPositions> QCLabelsOffered(const std::vector<std::string>& ASizes) {
    std::array<bool, kQCPositions> r{};
    for (const std::string& s : ASizes) {
        bool standard = false;
        for (int i = 0; i < kSizeCount; ++i)
            if (s == kSizes[i]) {
                r[i + 1] = true;
                standard = true;
            }
        // Any entry that is not a standard size, an automatic caption included, offers position 0.
        if (!standard) r[0] = true;
    }
    return r;
}

int QCPositionOfSize(int AWidth, int AHeight) {
    if (AWidth == -1 && AHeight == -1) return 0;
    const int sizes[4][2] = {{720, 480}, {1280, 720}, {1920, 1080}, {2560, 1440}};
    for (int i = 0; i < 4; ++i)
        if (AWidth == sizes[i][0] && AHeight == sizes[i][1]) return i + 1;
    // Large pictures share the last position without matching exactly, so 4096 by 2160 counts as
    // well as 3840 by 2160. A size that fits nowhere gives -1, whereas QCPositionOfCaption answers
    // 0.
    if (AWidth > 3000 && AHeight > 2000) return 5;
    return -1;
}

int QCPositionOfCaption(const std::string& ACaption) {
    for (int i = 0; i < kSizeCount; ++i)
        if (ACaption == kSizes[i]) return i + 1;
    return 0;
}

std::string QCCaptionOf(int APosition, const TSetTexts& ATexts) {
    if (APosition >= 1 && APosition <= kSizeCount) return kSizes[APosition - 1];
    return ATexts.B;
}

int QCDragStep(int ALeft, int ADx) {
    // A drag that would leave the track, or one of up to 16 pixels, moves nothing. A longer one
    // moves exactly one step, whatever its length.
    if (ALeft + ADx <= kQCLeft - 1 || ALeft + ADx > kQCLeft + kQCStep * (kQCPositions - 1) || std::abs(ADx) <= 16)
        return 0;
    return ADx <= 0 ? -kQCStep : kQCStep;
}

int QCSnapLeft(int ALeft) {
    const int d = std::max(0, ALeft - kQCLeft);
    // A remainder above 16 pixels snaps to the next position; the limit below keeps the result on
    // the last one.
    const int n = d / kQCStep + (d % kQCStep > 16 ? 1 : 0);
    return kQCLeft + kQCStep * std::min(n, kQCPositions - 1);
}

int CompressPercentAt(int ALeft) {
    const int left = std::clamp(ALeft, kCompressLeft, kCompressRight);
    // The full scale is 680 pixels, so an offset of 340 gives 50.
    return int(Round(double(left - kCompressLeft) / 680 * 100));
}

// Without best quality the rate follows from the target's area alone. With it, the source's rate
// is scaled by the areas and by the ratio of the two codecs' divisors: h264 at 4000 kbps to h265
// in the same size gives 4000 / 576 * 288, so 2000000 bits per second.
int64_t EstimatedVideoBitrate(const TDVDItem& p, int w, int h, const std::string& c, bool best, int cq) {
    int64_t v;
    const double area = double(w) * double(h);
    if (best) {
        const std::string& src = p.s_VideoEncoder;
        // An unknown source codec gets the same 160 as an unknown target, so the two cancel out.
        double k = 160;
        auto has = [&](const char* s) { return src.find(s) != std::string::npos; };
        if (has("vp9")) k = 576;
        if (has("h265")) k = 576;
        if (has("h264")) k = 288;
        if (has("mpeg4") || has("divx") || has("xvid")) k = 173;
        if (has("mpeg1video") || has("mpeg2video")) k = 115;
        // A source rate below one kilobit counts as unknown, and 2000 is used instead.
        double s = p.s_Video_Bitrate / 1000 > 0 ? double(p.s_Video_Bitrate / 1000) : 2000.0;
        const double sourceArea = double(p.S_WIDTH) * double(p.S_HEIGHT);
        if (sourceArea > 0) // a source without a picture: the rate is not scaled
            s = double(Round(s / sourceArea * area));
        v = Round(s / DivisorOf(c, 160) * k * 1000);
    } else {
        v = Round(area / DivisorOf(c, 300) * 1000);
    }
    if (cq < 100) v = Round(double(v) * cq / 100);
    // The minimum for these codecs comes after the compression percentage, so a low percentage
    // cannot push the rate below it. For 1280 by 720 it is 921600 / 920 * 1000, about 1001739.
    if (c == "msmpeg4" || c == "mpeg4" || c == "xvid" || c == "divx" || c == "wmv1" || c == "wmv2" || c == "wmv3")
        v = std::max(v, Round(area / 920 * 1000));
    return v;
}

std::string SizeTextOfMegabytes(double mb) {
    // The unit is chosen before rounding: 1536 gives "1.5 GB" and 0.5 gives "512 KB", but 1023.7
    // is still shown as "1024 MB".
    if (mb >= 1024) return FormatFixed(mb / 1024, 1) + " GB";
    if (mb >= 1) return FormatFixed(mb, 0) + " MB";
    return FormatFixed(mb * 1024, 0) + " KB";
}

double SizeTextToMegabytes(const std::string& AText) {
    size_t blank = AText.find(' ');
    // A text without a blank or with another unit counts as 0, so it adds nothing to a sum.
    if (blank == std::string::npos) return 0;
    const std::string unit = AText.substr(blank + 1);
    const double n = ParseNumber(AText.substr(0, blank + 1), 0);
    if (unit == "KB") return n / 1024;
    if (unit == "MB") return n;
    if (unit == "GB") return n * 1024;
    return 0;
}

void ApplyDialogToItems(TSetDialogState& AState, TDVDItemList& AItems, const TApplyEnv& AEnv, TApplyResult& AResult) {
    for (int i = 0; i < AItems.Count(); ++i) {
        TDVDItem& p = *AItems[i];
        // Items with isDown set keep their settings. The state is not const because the readers
        // correct its edit fields.
        if (p.isDown) continue;
        ApplyToItem(p, AState, AEnv, AResult);
    }
}

void CopyPickedProfile(const TFormat& P, int n, TDVDItem& X, bool mergedRow) {
    // The size is saved before the profile is copied over it. A merged row gets it back when the
    // profile's size is automatic, since it was computed from the parts just before.
    const int w = X.Width, h = X.Height;
    CopyProfileToItem(P, X);
    X.Index = n;
    if (mergedRow && P.Width == -1) {
        X.Width = w;
        X.Height = h;
    }
    // A profile's "1" for the source's aspect is written to the item as "-1".
    X.AspectRatio = P.Zoom != "1" ? P.Zoom : "-1";
}

// Calculates like Estimate but takes the settings from the profile and only the source's data and
// the times from the item, which stays unchanged. The codec name goes into no result field.
std::string ProfileSizeEstimate(const TFormat& P, const TDVDItem& X, const TApplyEnv& env, bool best,
                                TApplyResult& res) {
    const int t = P.Width == -1 ? X.S_WIDTH : P.Width;
    const int u = P.Height == -1 ? X.S_HEIGHT : P.Height;
    const int64_t a = P.Audio_Bitrate == -1 ? X.s_Audio_Bitrate : P.Audio_Bitrate;
    int64_t v = P.Video_Bitrate;
    if (v == -1) {
        std::string e = LowerAscii(P.VideoEncoder);
        if (P.VideoEncoder.empty() || P.VideoEncoder == "-1" || P.VideoEncoder == env.Texts.A)
            e = env.DefaultVideoCodec ? env.DefaultVideoCodec(P.Format) : std::string();
        v = EstimatedVideoBitrate(X, t, u, e, best, env.CompressQuality);
        res.CompressEnabled = true;
    } else {
        res.CompressEnabled = false;
    }
    if (v < 0) v = 0;
    const double r = double(a) / 1024 / 8 + double(v) / 1024 / 8;
    return SizeTextOfMegabytes(double(X.EndTime - X.StartTime) / 1000000.0 * r / 1024);
}

void PickProfileForItems(const TFormat& P, int n, TDVDItemList& items, const TApplyEnv& env, bool best,
                         TApplyResult& res) {
    for (int i = 0; i < items.Count(); ++i) {
        TDVDItem& I = *items[i];
        if (I.isDown) continue;
        if (I.Merge) {
            double sum = 0;
            int W = 0, H = 0, L = 100000;
            for (auto& x : I.MergeItem) {
                CopyPickedProfile(P, n, *x);
                x->Size_t = ProfileSizeEstimate(P, *x, env, best, res);
                x->State = "Ready";
                sum += SizeTextToMegabytes(x->Size_t);
                W = std::max(W, x->S_WIDTH);
                H = std::max(H, x->S_HEIGHT);
                L = std::min(L, x->S_HEIGHT);
            }
            I.Size_t = sum > 0 ? SizeTextOfMegabytes(sum) : I.Size_s;
            if (H > 0) {
                // The same mean height and scaled width as in ApplyToItem, cut to even numbers.
                const int64_t h = Round(double(H + L) / 2);
                I.Width = int(Round(double(W) * double(h) / H) / 2 * 2);
                I.Height = int(h / 2 * 2);
            } else {
                I.Width = I.Height = -1;
            }
        }
        // Has to come after the size above is set, because it saves that size and restores it for
        // a merged row.
        CopyPickedProfile(P, n, I, I.Merge);
        if (!I.Merge) {
            I.Size_t = ProfileSizeEstimate(P, I, env, best, res);
            I.State = "Ready";
        }
    }
}

void FitStreamsToContainer(TDVDItem& I) {
    static const std::string audioOnly = ".aac .ac3 .eac3 .mp2 .mp3 .wav .wma .mka .au .aiff .flac .dts .m4b .m4r .m4a";
    const std::string ext = LowerAscii(I.EXT);
    // The blank after the extension makes whole entries match: ".m4" is not found in ".m4a". The
    // list gets one at its end so that its last entry can match too.
    const bool isAudio = !ext.empty() && (audioOnly + " ").find(ext + " ") != std::string::npos;
    // A subtitle chosen to be drawn into the picture is drawn in every
    // container with a picture: a profile change keeps that choice.
    const bool drawn = !I.Sub_type && I.Subtitle_index != -1;
    // A subtitle kept as a stream is dropped when the container cannot hold it, and an audio file
    // drops any subtitle. The check marks are cleared with it, so that index and list agree.
    if ((I.Sub_type && !CanKeepSubtitleStreams(I)) || isAudio) {
        I.Subtitle_index = -1;
        I.Sub_type = false;
        std::fill(I.Subtitle_list_check.begin(), I.Subtitle_list_check.end(), false);
    } else if (SubtitleStreamContainer(ext) && !I.Sub_type && !drawn && CanKeepSubtitleStreams(I)) {
        I.Sub_type = true;
    }
    // A container for a single audio track keeps the first checked one: marks of no, yes, yes
    // become no, yes, no with index 1. With no mark the index stays -1.
    if (!SeveralAudioContainer(ext)) {
        bool first = true;
        I.Audio_index = -1;
        for (size_t k = 0; k < I.Audio_list_check.size(); ++k)
            if (I.Audio_list_check[k]) {
                if (first)
                    I.Audio_index = int(k);
                else
                    I.Audio_list_check[k] = false;
                first = false;
            }
    }
}

// Reads the dialog with the same readers as ApplyToItem, so that a saved profile carries the
// values the dialog would apply. The item supplies the source's data and the fallbacks and is not
// changed, while the edit fields may be corrected.
TFormat UserProfileValues(TSetDialogState& st, const TDVDItem& item, const TFormat& base, const std::string& name,
                          const TSetTexts& t, const TFixedChoices& fixed) {
    TFormat f;
    f.Name = name;
    f.categoryid = 0;
    f.Icon = base.Icon;
    if (CustomSize(st)) {
        ReadCustomSize(st, item.S_WIDTH, item.S_HEIGHT, f.Width, f.Height);
    } else {
        f.Width = -1;
        f.Height = -1;
        // Only a caption with a "*" names a size; any other is stored as automatic. The item's
        // size is put in first as the fallback for a half that cannot be read.
        if (st.Caption[sbSize].find('*') != std::string::npos) {
            f.Width = item.Width;
            f.Height = item.Height;
            SizeFromCaption(st.Caption[sbSize], f.Width, f.Height);
        }
    }
    if (st.Active(ssVideoBitrate) && !st.Edit[seVideoBitrate].empty())
        f.Video_Bitrate = CustomVideoBitrate(st, item.s_Video_Bitrate);
    else
        f.Video_Bitrate = CaptionVideoBitrate(st.Caption[sbVideoBitrate], item.Video_Bitrate, t, true);
    if (st.Active(ssFrameRate) && !st.Edit[seFrameRate].empty())
        f.Frame_Rate = CustomFrameRate(st, item.s_Frame_Rate);
    else
        f.Frame_Rate = CaptionFrameRate(st.Caption[sbFrameRate], item.Frame_Rate, t);
    f.Sample_Rate = CaptionSampleRate(st.Caption[sbSampleRate], item.Sample_Rate, t);
    if (st.Active(ssAudioBitrate) && !st.Edit[seAudioBitrate].empty())
        f.Audio_Bitrate = CustomAudioBitrate(st, item.s_Audio_Bitrate);
    else
        f.Audio_Bitrate = CaptionAudioBitrate(st.Caption[sbAudioBitrate], item.Audio_Bitrate, t);
    f.Channels = CaptionChannels(st.Caption[sbChannels], t);
    f.Interpolation = item.Interpolation;
    f.ResizeStyle = item.ResizeStyle;
    f.Zoom = StoredZoomOfCaption(st.Caption[sbAspect]);
    f.AudioEncoder = StoredAudioEncoder(st.Caption[sbAudioEncoder], t);
    f.VideoEncoder = st.Caption[sbVideoEncoder];
    f.Norm = -1;
    // The norm is stored as its index in the fixed list, which SetMyFormatState turns back into
    // the caption; a caption not in the list leaves -1.
    for (size_t i = 0; i < fixed.Norm.size(); ++i)
        if (fixed.Norm[i] == st.Caption[sbNorm]) {
            f.Norm = int(i);
            break;
        }
    f.Formate = item.Formate;
    f.VBR = st.Down[ssVBR] ? 1 : -1;
    f.best = st.Down[ssBest];
    // The first entry of the list means off. Any other caption, or an empty list, stores it as on.
    f.Deinterlace = fixed.Deinterlace.empty() || st.Caption[sbDeinterlace] != fixed.Deinterlace[0];
    return f;
}

bool AcceptableProfileName(const std::string& AName) {
    // A name of blanks alone is refused like an empty one.
    return !TrimText(AName).empty();
}

} // namespace converter
