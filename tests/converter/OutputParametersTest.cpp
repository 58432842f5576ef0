// The output-parameter dialog without widgets: the size estimates, the
// dialog's limits, knobs and fallbacks, how a profile fills the dialog per
// profile kind, how the dialog is applied to the items (merged rows,
// downloads), the values of a saved user profile, and the language keys
// the dialog and the download agent share.
#include "converter/core/OutputParameters.h"

#include "converter/core/ChannelNames.h"
#include "converter/core/ProfileList.h"
#include "downloader/core/AgentUpdate.h"
#include "platform/IniFiles.h"
#include "shell/model/LanTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace converter;

namespace {

// These captions have to match the words used in AutoState and in the profiles, because the dialog
// code recognises automatic and original values by their text. The place in ChannelTexts matters
// too: the fourth entry stands for 8 channels.
TSetTexts EnglishTexts() {
    TSetTexts t;
    t.A = "Auto";
    t.B = "Original";
    t.Language = "en";
    t.ChannelTexts = {"Mono", "Stereo", "5.1 surround", "7.1 surround"};
    return t;
}

// Norm is stored as a position in this list, so 0 is "Auto" and 2 is "NTSC". Reordering the
// entries would change what a saved profile means.
TFixedChoices Fixed() {
    TFixedChoices f;
    f.Aspect = {"Auto", "4:3", "16:9"};
    f.Norm = {"Auto", "PAL", "NTSC"};
    f.Deinterlace = {"No", "Yes"};
    return f;
}

// Builds an item with a known source and automatic targets. The s_ fields hold the source's 4000
// kbps video, 128 kbps audio and 29.97 fps, which custom values of 0 fall back to; -1 in a target
// field means automatic. InitAddedFileItem has to run first, as the lines after it replace some of
// its values.
std::unique_ptr<TDVDItem> Item(int sw, int sh, int64_t seconds) {
    auto p = std::make_unique<TDVDItem>();
    InitAddedFileItem(*p);
    p->S_WIDTH = sw;
    p->S_HEIGHT = sh;
    p->Width = p->Height = -1;
    p->Video_Bitrate = p->Audio_Bitrate = p->Sample_Rate = -1;
    p->Frame_Rate = -1;
    p->Channels = -1;
    p->s_Video_Bitrate = 4000000;
    p->s_Audio_Bitrate = 128000;
    p->s_Frame_Rate = 29.97;
    p->EXT = ".mp4";
    p->StartTime = 0;
    // Times are in microseconds, so 60 seconds become 60,000,000. With 0 seconds the estimate is
    // zero and a row falls back to the source size text in Size_s.
    p->EndTime = seconds * 1000000;
    p->Size_s = "10 MB";
    return p;
}

// The lists are comma separated as in a profile file. An entry "C" is a marker and not a choice:
// it enables the custom switch of that value and is left out of the offered list. The blanks in
// front of " Mono" and " Stereo" are deliberate and must be trimmed by the reader.
TFormat VideoProfile() {
    TFormat f;
    f.Format = ".mp4";
    f.Icon = "mp4";
    f.Resolution = "Auto,C,720*480,1280*720";
    f.VideoEnclist = "Auto,h264";
    f.VideoBitrate = "Auto,Original,C,2000 kbps";
    f.FrameRate = "Auto,C,25 fps,29.97 fps";
    f.AudioEnclist = "Auto,aac";
    f.AudioBitrate = "Auto,C,128 kbps";
    f.SampleRate = "Auto,44100 Hz,48000 Hz";
    f.Channel = "Auto, Mono, Stereo,7.1 surround";
    return f;
}

// The resolution "0*0" is what makes this an audio profile and switches off the video half of the
// dialog. No encoder lists are set, so the tests can see what the dialog offers in their place.
TFormat AudioProfile() {
    TFormat f;
    f.Format = ".mp3";
    f.Icon = "mp3";
    f.Resolution = "0*0";
    f.AudioBitrate = "Auto,128 kbps,192 kbps";
    f.SampleRate = "Auto,44100 Hz";
    f.Channel = "Auto,Stereo";
    return f;
}

// A compression quality of 100 leaves the automatic rate as it is, and 50 halves it.
// DefaultVideoCodec answers for items whose encoder is automatic, here h264 for everything but
// .avi.
TApplyEnv DialogEnv(int cq = 100) {
    TApplyEnv e;
    e.Texts = EnglishTexts();
    e.CompressQuality = cq;
    e.DefaultVideoCodec = [](const std::string& ext) { return ext == ".avi" ? std::string("mpeg4") : "h264"; };
    return e;
}

// A dialog showing automatic values everywhere.
TSetDialogState AutoState() {
    TSetDialogState st;
    for (auto& c : st.Caption)
        c = "Auto";
    // Deinterlace offers just "No" and "Yes", so "Auto" would be a caption that its list does not
    // contain.
    st.Caption[sbDeinterlace] = "No";
    st.Caption[sbAudioEncoder] = "aac";
    return st;
}

// In the default rounding mode nearbyint takes halves to the even neighbour, the same rule the
// estimates follow.
int64_t Round(double v) {
    return int64_t(std::nearbyint(v));
}

} // namespace

// --- Estimates ---------------------------------------------------------------

TEST(OutputEstimate, AutomaticBitRateTable) {
    // The automatic rate in kbps is the target area divided by a codec constant. For h264, 1280 x
    // 720 / 288 gives 3200, and for hevc 1920 x 1080 / 576 gives 3600. The expected values are in
    // bits per second.
    struct Case {
        const char* what;
        int w, h;
        const char* codec;
        bool best;
        int cq;
        int64_t expected;
    };
    // In the mpeg4 row 320 x 240 / 172.8 is 444 kbps, and 10 % of it is 44. That lies below the
    // floor of area / 920, which is 83.478 kbps, so the floor wins.
    const Case cases[] = {
        {"h264 720p", 1280, 720, "h264", false, 100, 3200000},
        {"h264 720p compressed to 50 %", 1280, 720, "h264", false, 50, 1600000},
        {"mpeg4 floor", 320, 240, "mpeg4", false, 10, 83478},
        {"unlisted codec divides by 300", 300, 300, "theora", false, 100, 300000},
        {"hevc", 1920, 1080, "libx265", false, 100, 3600000},
        // best: source 4000 kbps at 1280x720, h264 source (k 288), mpeg2 target (115.2)
        {"best quality", 1280, 720, "mpeg2video", true, 100, 10000000},
        // best with an unlisted target divides by 160
        {"best quality, unlisted target", 1280, 720, "theora", true, 100, 7200000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = Item(1280, 720, 60);
        // Best quality starts from the source rate and converts it by the ratio of the two codec
        // constants: 4000 x 288 / 115.2 = 10,000 kbps for mpeg2. The source encoder text carries a
        // profile in brackets and must still be recognised as h264.
        p->s_VideoEncoder = "h264 (High)";
        EXPECT_EQ(EstimatedVideoBitrate(*p, c.w, c.h, c.codec, c.best, c.cq), c.expected);
    }
}

TEST(OutputEstimate, HalvesRoundToEvenAndAudioOnlySourcesAreGuarded) {
    // The source area of 0 x 0 plays no part in the ordinary estimates, which use the target size.
    // It matters in the best quality check at the end, where the area ratio would divide by it.
    auto p = Item(0, 0, 60);
    // 1 x 3 / 300 x 1000 = 10; compressed to 25 % it is 2.5 -> 2, to 35 %
    // 3.5 -> 4 (halves to the even neighbour).
    EXPECT_EQ(EstimatedVideoBitrate(*p, 1, 3, "other", false, 100), 10);
    // Rounding halves upwards would give 3 here, so this value and the next one together pin down
    // the even rule.
    EXPECT_EQ(EstimatedVideoBitrate(*p, 1, 3, "other", false, 25), 2);
    EXPECT_EQ(EstimatedVideoBitrate(*p, 1, 3, "other", false, 35), 4);
    // 5 x 100 / 300 x 1000 = 1666.67 -> 1667.
    EXPECT_EQ(EstimatedVideoBitrate(*p, 5, 100, "other", false, 100), 1667);
    // Best quality of a source without a picture (0 x 0): the source rate
    // is not scaled (no division by the zero area).
    EXPECT_EQ(EstimatedVideoBitrate(*p, 640, 360, "h264", true, 100), Round(4000.0 / 288 * 160 * 1000));
}

TEST(OutputEstimate, SizeTextsAndTheirReader) {
    // The unit follows from the size: under 1 MB the text is in KB, from 1024 MB on it is in GB
    // with one decimal. 0.4 MB is 409.6 KB and shows as 410.
    EXPECT_EQ(SizeTextOfMegabytes(23.8), "24 MB");
    EXPECT_EQ(SizeTextOfMegabytes(0.4), "410 KB"); // not "0 MB"
    // 0.9995 x 1024 is 1023.49, so the value still shows as KB and does not turn into 1 MB.
    EXPECT_EQ(SizeTextOfMegabytes(0.9995), "1023 KB");
    EXPECT_EQ(SizeTextOfMegabytes(1), "1 MB");
    EXPECT_DOUBLE_EQ(SizeTextToMegabytes(SizeTextOfMegabytes(0.5)), 0.5);
    EXPECT_EQ(SizeTextOfMegabytes(1536), "1.5 GB");
    EXPECT_EQ(SizeTextOfMegabytes(1024), "1.0 GB");
    EXPECT_DOUBLE_EQ(SizeTextToMegabytes("1.5 GB"), 1536);
    EXPECT_DOUBLE_EQ(SizeTextToMegabytes("512 KB"), 0.5);
    EXPECT_DOUBLE_EQ(SizeTextToMegabytes("24 MB"), 24);
    // A unit the reader does not know, or a missing one, gives 0 and not a guess. A sum over such
    // texts simply gains nothing.
    EXPECT_DOUBLE_EQ(SizeTextToMegabytes("24 TB"), 0);
    EXPECT_DOUBLE_EQ(SizeTextToMegabytes("24"), 0);
}

// --- Applying the dialog -------------------------------------------------------

TEST(OutputApply, EstimateOfAnItemAndCompressButton) {
    TDVDItemList items;
    auto p = Item(1280, 720, 60);
    p->Audio_Bitrate = 128000;
    items.Add(std::move(p));
    TSetDialogState st = AutoState();
    st.Caption[sbSize] = "1280*720";
    st.Caption[sbAudioBitrate] = "128 kbps";
    // The result is filled by each call and used again below, so the second call has to overwrite
    // the button state left by the first.
    TApplyResult r;
    ApplyDialogToItems(st, items, DialogEnv(), r);
    // The automatic rate is 3,200,000 and the audio adds 128,000. Over 60 seconds, 3,328,000 x 60
    // / 8 is 24,960,000 bytes or 23.8 MB, shown as 24.
    EXPECT_EQ(items[0]->Size_t, "24 MB");
    EXPECT_EQ(items[0]->Width, 1280);
    // The estimated rate goes into the size text only. The item keeps -1, so the rate stays
    // automatic for the conversion.
    EXPECT_EQ(items[0]->Video_Bitrate, -1);
    EXPECT_EQ(items[0]->State, "Ready");
    // The resolution slider starts at 971 and has a stop every 32 pixels. 1280 x 720 is stop 2,
    // and 971 + 2 x 32 = 1035.
    EXPECT_EQ(r.QCLeft, 1035);
    EXPECT_EQ(r.CompressEnabled, std::optional<bool>(true));
    EXPECT_EQ(r.OutputFormatName, "h264");
    st.Caption[sbVideoBitrate] = "2000 kbps";
    ApplyDialogToItems(st, items, DialogEnv(), r);
    EXPECT_EQ(items[0]->Video_Bitrate, 2000000);
    // Compression scales automatic rates, so a fixed rate of 2000 kbps turns the button off.
    EXPECT_EQ(r.CompressEnabled, std::optional<bool>(false));
}

TEST(OutputApply, CaptionReadersAndCustomEdits) {
    // Each case changes a fresh automatic dialog through set. After applying it, check looks at
    // both the item and the dialog, because corrected custom values are written back into the
    // edits.
    struct Case {
        const char* what;
        std::function<void(TSetDialogState&)> set;
        std::function<void(const TDVDItem&, const TSetDialogState&)> check;
    };
    const Case cases[] = {
        {"automatic size", [](TSetDialogState& s) { s.Caption[sbSize] = "Auto"; },
         [](const TDVDItem& p, const TSetDialogState&) { EXPECT_EQ(p.Width, -1); }},
        {"size 1920*1080 and the slider", [](TSetDialogState& s) { s.Caption[sbSize] = "1920*1080"; },
         [](const TDVDItem& p, const TSetDialogState&) {
             EXPECT_EQ(p.Width, 1920);
             EXPECT_EQ(p.Height, 1080);
         }},
        {"custom width 0 and height 9000",
         [](TSetDialogState& s) {
             // A custom value counts when its switch is down. Width 0 is replaced by the source
             // width 640, and 9000 is cut to the upper limit 4320.
             s.Down[ssSize] = true;
             s.Edit[seWidth] = "0";
             s.Edit[seHeight] = "9000";
         },
         [](const TDVDItem& p, const TSetDialogState& s) {
             EXPECT_EQ(p.Width, 640);
             EXPECT_EQ(s.Edit[seWidth], "640");
             EXPECT_EQ(p.Height, 4320);
             EXPECT_EQ(s.Edit[seHeight], "4320");
         }},
        {"custom size switch disabled reads the caption",
         [](TSetDialogState& s) {
             s.Down[ssSize] = true;
             // A switch that is down but disabled has no effect. Its edits of 100 x 100 are
             // ignored and the caption decides.
             s.Enabled[ssSize] = false;
             s.Edit[seWidth] = "100";
             s.Edit[seHeight] = "100";
             s.Caption[sbSize] = "720*480";
         },
         [](const TDVDItem& p, const TSetDialogState&) { EXPECT_EQ(p.Width, 720); }},
        {"bit rates A and B", [](TSetDialogState& s) { s.Caption[sbVideoBitrate] = "Original"; },
         [](const TDVDItem& p, const TSetDialogState&) { EXPECT_EQ(p.Video_Bitrate, -2); }},
        {"custom video bit rate 0 takes the source's",
         [](TSetDialogState& s) {
             s.Down[ssVideoBitrate] = true;
             s.Edit[seVideoBitrate] = "0";
         },
         [](const TDVDItem& p, const TSetDialogState& s) {
             EXPECT_EQ(p.Video_Bitrate, 4000000);
             // The item holds bits per second and the edit kbps, so the source's 4,000,000 comes
             // back as "4000".
             EXPECT_EQ(s.Edit[seVideoBitrate], "4000");
         }},
        {"frame rate caption", [](TSetDialogState& s) { s.Caption[sbFrameRate] = "29.97 fps"; },
         [](const TDVDItem& p, const TSetDialogState&) { EXPECT_DOUBLE_EQ(p.Frame_Rate, 29.97); }},
        {"custom frame rate 0 and 200",
         [](TSetDialogState& s) {
             s.Down[ssFrameRate] = true;
             s.Edit[seFrameRate] = "0";
         },
         [](const TDVDItem& p, const TSetDialogState& s) {
             EXPECT_DOUBLE_EQ(p.Frame_Rate, 29.97);
             EXPECT_EQ(s.Edit[seFrameRate], "29.97");
         }},
        {"custom frame rate above 160",
         [](TSetDialogState& s) {
             s.Down[ssFrameRate] = true;
             s.Edit[seFrameRate] = "200";
         },
         [](const TDVDItem& p, const TSetDialogState& s) {
             // Applying cuts the frame rate at 160. This is separate from the limit of 120 that
             // LimitedEditText enforces while the user types.
             EXPECT_DOUBLE_EQ(p.Frame_Rate, 160);
             EXPECT_EQ(s.Edit[seFrameRate], "160");
         }},
        {"custom audio bit rate",
         [](TSetDialogState& s) {
             s.Down[ssAudioBitrate] = true;
             s.Edit[seAudioBitrate] = "256";
         },
         [](const TDVDItem& p, const TSetDialogState&) { EXPECT_EQ(p.Audio_Bitrate, 256000); }},
        {"sample rate and channels",
         [](TSetDialogState& s) {
             s.Caption[sbSampleRate] = "48000 Hz";
             // The blanks around the caption must not hinder the match with the channel texts. The
             // fourth text gives 8 channels, so the result cannot be taken from the list position.
             s.Caption[sbChannels] = " 7.1 surround ";
         },
         [](const TDVDItem& p, const TSetDialogState&) {
             EXPECT_EQ(p.Sample_Rate, 48000);
             EXPECT_EQ(p.Channels, 8);
         }},
        {"the audio encoder Default is the automatic encoder",
         [](TSetDialogState& s) { s.Caption[sbAudioEncoder] = "Default"; },
         [](const TDVDItem& p, const TSetDialogState&) { EXPECT_EQ(p.AudioEncoder, "-1"); }},
        {"volume 100 % leaves the audio untouched", [](TSetDialogState& s) { s.VolumeX = kVolumeDefault; },
         [](const TDVDItem& p, const TSetDialogState&) { EXPECT_EQ(p.Audio_Volume, -1); }},
        {"volume 200 %", [](TSetDialogState& s) { s.VolumeX = kVolumeRight; },
         [](const TDVDItem& p, const TSetDialogState&) {
             // The stored volume is half the percentage, and the gain is that value divided by 50.
             // 200 % is stored as 100 with gain 2, and 50 % as 25 with gain 0.5.
             EXPECT_EQ(p.Audio_Volume, 100);
             EXPECT_DOUBLE_EQ(AudioVolumeGain(p.Audio_Volume), 2.0);
         }},
        {"volume 50 %", [](TSetDialogState& s) { s.VolumeX = kVolumeLeft + 45; },
         [](const TDVDItem& p, const TSetDialogState&) {
             EXPECT_EQ(p.Audio_Volume, 25);
             EXPECT_DOUBLE_EQ(AudioVolumeGain(p.Audio_Volume), 0.5);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case gets its own item and dialog state, since applying changes both of them.
        TDVDItemList items;
        items.Add(Item(640, 360, 10));
        TSetDialogState st = AutoState();
        c.set(st);
        TApplyResult r;
        ApplyDialogToItems(st, items, DialogEnv(), r);
        c.check(*items[0], st);
    }
    // -1 marks untouched audio and must give a gain of 1, not the negative value the plain
    // division would produce.
    EXPECT_DOUBLE_EQ(AudioVolumeGain(-1), 1.0);
}

TEST(OutputApply, DownloadsAreLeftAndMergedRowsSumTheirParts) {
    TDVDItemList items;
    auto down = Item(640, 360, 10);
    down->isDown = true;
    down->State = "Downloading";
    items.Add(std::move(down));
    // The merged row has no size or length of its own. Width, height and size text have to come
    // from its two parts.
    auto m = Item(-1, -1, 0);
    m->Merge = true;
    m->MergeItem.push_back(Item(1920, 1080, 60));
    m->MergeItem.push_back(Item(1280, 720, 60));
    items.Add(std::move(m));
    TSetDialogState st = AutoState();
    st.Caption[sbAudioBitrate] = "128 kbps";
    st.Down[ssSize] = true; // members never take the custom size
    st.Enabled[ssSize] = false;
    TApplyResult r;
    ApplyDialogToItems(st, items, DialogEnv(), r);
    EXPECT_EQ(items[0]->State, "Downloading");
    EXPECT_EQ(items[0]->Width, -1);
    TDVDItem& row = *items[1];
    // The row takes the mean of its parts' sizes: (1920 + 1280) / 2 = 1600 and (1080 + 720) / 2 =
    // 900.
    EXPECT_EQ(row.Width, 1600);
    EXPECT_EQ(row.Height, 900);
    // 60 s at 1920x1080 (7,200,000) + 128k, and at 1280x720 (3,200,000) + 128k.
    EXPECT_EQ(row.MergeItem[0]->Size_t, "52 MB");
    EXPECT_EQ(row.MergeItem[1]->Size_t, "24 MB");
    // The parts come to 52.4 and 23.8 MB, together 76.2, shown as 76.
    EXPECT_EQ(row.Size_t, "76 MB");
    EXPECT_EQ(row.MergeItem[0]->State, "Ready");

    // A merged row whose parts have no picture stays automatic, and one
    // without estimates shows its source size.
    TDVDItemList audio;
    auto a = Item(-1, -1, 0);
    a->Merge = true;
    // Parts of 0 x 0 and 0 seconds give neither a mean size nor an estimate, which leads to the
    // two fallbacks checked below.
    a->MergeItem.push_back(Item(0, 0, 0));
    a->MergeItem.push_back(Item(0, 0, 0));
    audio.Add(std::move(a));
    ApplyDialogToItems(st, audio, DialogEnv(), r);
    EXPECT_EQ(audio[0]->Width, -1);
    EXPECT_EQ(audio[0]->Height, -1);
    EXPECT_EQ(audio[0]->Size_t, "10 MB");
}

// --- Limits, knobs, sliders ------------------------------------------------------

TEST(OutputDialogLimits, EditLimits) {
    // LimitedEditText returns the replacement text, or no value when the typed text may stay. A
    // value exactly on the limit stays, and so does text without a number, so that an edit can be
    // empty while the user is typing.
    struct Case {
        TSetEdit edit;
        const char* typed;
        std::optional<std::string> becomes;
    };
    const Case cases[] = {
        {seWidth, "8000", "7680"},        {seWidth, "7680", std::nullopt},      {seWidth, "abc", std::nullopt},
        {seHeight, "5000", "4320"},       {seFrameRate, "121", "120"},          {seFrameRate, "29.97", std::nullopt},
        {seAudioBitrate, "3001", "3000"}, {seVideoBitrate, "100001", "100000"}, {seVideoBitrate, "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(LimitedEditText(c.edit, c.typed), c.becomes);
    }
}

TEST(OutputDialogLimits, KnobsAndSliders) {
    // Three levels share the track. 340 is the last position of the first level and 341 the first
    // of the next, while any place beyond the track still gives the last level.
    EXPECT_EQ(QuickSetLevelAt(340), 0);
    EXPECT_EQ(QuickSetLevelAt(341), 1);
    EXPECT_EQ(QuickSetLevelAt(606), 2);
    EXPECT_EQ(QuickSetLevelAt(900), 2);
    EXPECT_EQ(VolumePercentAt(kVolumeRight), 200);
    EXPECT_EQ(VolumePercentAt(kVolumeDefault), 100);
    EXPECT_EQ(VolumePercentAt(kVolumeLeft), 0);
    // The volume knob moves in steps of 9 pixels, so a drag of 8 leaves it where it is. A long
    // drag ends at the right stop.
    EXPECT_EQ(VolumeDragX(279, 8), 279);
    EXPECT_EQ(VolumeDragX(279, 9), 288);
    EXPECT_EQ(VolumeDragX(360, 40), kVolumeRight);
    // 100 % is stored as -1 and not as 50, which tells untouched audio from a chosen volume. 0 %
    // stays 0, that is silence.
    EXPECT_EQ(AudioVolumeOfPercent(100), -1);
    EXPECT_EQ(AudioVolumeOfPercent(150), 75);
    EXPECT_EQ(AudioVolumeOfPercent(0), 0);

    TSetTexts t = EnglishTexts();
    TSetDialogState st = AutoState();
    // The quick knob works on automatic rates, so a fixed rate caption blocks it. VBR frees it
    // again, but a custom bit rate blocks it even with VBR on.
    EXPECT_TRUE(QuickSetMayDrag(st, t));
    st.Caption[sbVideoBitrate] = "2000 kbps";
    EXPECT_FALSE(QuickSetMayDrag(st, t));
    st.Down[ssVBR] = true;
    EXPECT_TRUE(QuickSetMayDrag(st, t));
    st.Down[ssVideoBitrate] = true;
    EXPECT_FALSE(QuickSetMayDrag(st, t));

    // The converter's quick resolution slider.
    EXPECT_EQ(QCDragStep(971, 20), 32);
    // A drag has to be long enough to reach the next stop: 20 pixels move the slider by 32, while
    // 10 do nothing. At the first stop 971 and the last stop 1131 it does not move further
    // outward.
    EXPECT_EQ(QCDragStep(971, 10), 0);
    EXPECT_EQ(QCDragStep(971, -20), 0);
    EXPECT_EQ(QCDragStep(1131, 20), 0);
    // 1019 is exactly halfway between the stops 1003 and 1035 and goes to the left one. From 1020
    // on the right one is taken.
    EXPECT_EQ(QCSnapLeft(1020), 1035);
    EXPECT_EQ(QCSnapLeft(1019), 1003);
    EXPECT_EQ(QCPositionOfCaption("1920*1080"), 3);
    EXPECT_EQ(QCPositionOfCaption("Auto"), 0);
    EXPECT_EQ(QCPositionOfSize(-1, -1), 0);
    EXPECT_EQ(QCPositionOfSize(1280, 720), 2);
    EXPECT_EQ(QCPositionOfSize(4096, 2160), 5);
    // A size without a stop gives -1, which callers must keep apart from 0, the automatic
    // position.
    EXPECT_EQ(QCPositionOfSize(640, 360), -1);
    // The flags follow the six slider stops: automatic first, then the sizes in rising order. A
    // profile that lacks "Auto" loses the first label as well.
    const auto offered = QCLabelsOffered({"Auto", "720*480", "1280*720"});
    EXPECT_EQ(offered, (std::array<bool, 6>{true, true, true, false, false, false}));
    EXPECT_EQ(QCLabelsOffered({"720*480"}), (std::array<bool, 6>{false, true, false, false, false, false}));
    // The compression slider.
    EXPECT_EQ(CompressPercentAt(342), 50);
    // Position 2 is the zero of this track and 342 its middle. Positions outside the track are
    // held to 0 and 100.
    EXPECT_EQ(CompressPercentAt(2), 0);
    EXPECT_EQ(CompressPercentAt(-50), 0);
    EXPECT_EQ(CompressPercentAt(900), 100);
}

TEST(OutputDialogLimits, SwitchesAndChoices) {
    TSetTexts t = EnglishTexts();
    TSetDialogState st = AutoState();
    // The knob starts away from the middle so that a reset can be seen. Choosing "Auto" leaves it
    // alone, while a fixed rate puts it back in the middle.
    st.QuickSetX = kQuickSetLeft;
    ChoiceChosen(st, sbVideoBitrate, "Auto", t);
    EXPECT_EQ(st.QuickSetX, kQuickSetLeft);
    ChoiceChosen(st, sbVideoBitrate, "2000 kbps", t);
    EXPECT_EQ(st.QuickSetX, kQuickSetMiddle);
    st.Down[ssVBR] = st.Down[ssBest] = true;
    // The switch state is changed before SwitchClicked is called, as the function reads the new
    // state and adjusts the other controls to it.
    st.Down[ssVideoBitrate] = true;
    SwitchClicked(st, ssVideoBitrate, t);
    // A custom rate excludes both VBR and best quality: the first is released and the second
    // disabled. Releasing the custom switch makes VBR available again.
    EXPECT_FALSE(st.Down[ssVBR]);
    EXPECT_FALSE(st.Enabled[ssBest]);
    st.Down[ssVideoBitrate] = false;
    SwitchClicked(st, ssVideoBitrate, t);
    EXPECT_TRUE(st.Enabled[ssVBR]);
    st.Down[ssVBR] = true;
    SwitchClicked(st, ssVBR, t);
    // With VBR on, the list of fixed video rates cannot be opened.
    EXPECT_FALSE(st.VideoBitButtonEnabled);
    // A name made of blanks alone is refused.
    EXPECT_FALSE(AcceptableProfileName("   "));
    EXPECT_TRUE(AcceptableProfileName("Mine"));
}

// --- SetMyFormat ----------------------------------------------------------------

TEST(OutputSetMyFormat, VideoProfileWithCustomMarkers) {
    // The item's targets decide what the dialog shows, and the profile's lists decide how. A
    // target found in the list becomes the caption; one that is missing turns the custom switch on
    // if the list has the "C" marker.
    auto p = Item(640, 360, 10);
    p->Width = 1280;
    p->Height = 720;
    p->Video_Bitrate = 3000000; // not in the list: custom
    p->Frame_Rate = 25;
    p->Audio_Bitrate = 128000;
    p->Sample_Rate = 48000;
    p->Channels = 8;
    // An empty encoder is normalised: the function writes "-1" into the item, and the caption
    // becomes "Auto".
    p->AudioEncoder = "";
    TSetChoices L;
    TSetDialogState st;
    TFormat f = VideoProfile();
    f.VBR = -1;
    f.Deinterlace = true;
    f.Norm = 2;
    SetMyFormatState(f, p.get(), EnglishTexts(), Fixed(), L, st);
    EXPECT_EQ(L.Size, (std::vector<std::string>{"Auto", "720*480", "1280*720"}));
    // The marker in the resolution list makes the switch available, but 1280*720 is a listed size
    // and so the switch is not pressed.
    EXPECT_TRUE(st.Enabled[ssSize]);
    EXPECT_FALSE(st.Down[ssSize]);
    EXPECT_EQ(st.Caption[sbSize], "1280*720");
    EXPECT_EQ(st.Edit[seWidth], "640"); // the source size waits in the edit
    EXPECT_EQ(L.VideoBitrate, (std::vector<std::string>{"Auto", "Original", "2000 kbps"}));
    // 3,000,000 matches no listed rate, so the custom switch is pressed and the edit shows 3000
    // kbps. VBR is disabled along with it, as SwitchClicked does for a custom rate.
    EXPECT_TRUE(st.Down[ssVideoBitrate]);
    EXPECT_EQ(st.Edit[seVideoBitrate], "3000");
    EXPECT_FALSE(st.Enabled[ssVBR]);
    EXPECT_EQ(L.FrameRate, (std::vector<std::string>{"Auto", "25 fps", "29.97 fps"}));
    EXPECT_EQ(st.Caption[sbFrameRate], "25 fps");
    EXPECT_EQ(L.AudioBitrate, (std::vector<std::string>{"Auto", "128 kbps"}));
    EXPECT_EQ(st.Caption[sbAudioBitrate], "128 kbps");
    EXPECT_EQ(st.Caption[sbSampleRate], "48000 Hz");
    // The blanks from the profile text are gone. Otherwise the captions would not equal the
    // channel texts and 8 channels could not be shown.
    EXPECT_EQ(L.Channel, (std::vector<std::string>{"Auto", "Mono", "Stereo", "7.1 surround"}));
    EXPECT_EQ(st.Caption[sbChannels], "7.1 surround");
    EXPECT_EQ(p->AudioEncoder, "-1");
    EXPECT_EQ(st.Caption[sbAudioEncoder], "Auto");
    EXPECT_EQ(st.Caption[sbDeinterlace], "Yes");
    EXPECT_EQ(st.Caption[sbNorm], "NTSC");
    EXPECT_TRUE(st.VideoEnabled);
    EXPECT_EQ(st.VolumeX, kVolumeDefault);
    EXPECT_EQ(QCLabelsOffered(L.Size), (std::array<bool, 6>{true, true, true, false, false, false}));
}

TEST(OutputSetMyFormat, SizeNotInTheListTurnsCustomAndIsTaken) {
    auto p = Item(640, 360, 10);
    p->Width = 1000;
    p->Height = 500;
    TSetChoices L;
    TSetDialogState st;
    SetMyFormatState(VideoProfile(), p.get(), EnglishTexts(), Fixed(), L, st);
    EXPECT_TRUE(st.Down[ssSize]);
    // The edit now shows the item's own target and not the source width 640, which it holds while
    // a listed size is chosen.
    EXPECT_EQ(st.Edit[seWidth], "1000");
    EXPECT_EQ(p->Width, 1000);
    // Without the custom marker the switch is off and the first size shows.
    TFormat f = VideoProfile();
    f.Resolution = "Auto,720*480,1280*720";
    // The choices and the state are the ones from the first call, so this also checks that a
    // pressed custom switch is released and the old caption replaced.
    SetMyFormatState(f, p.get(), EnglishTexts(), Fixed(), L, st);
    EXPECT_FALSE(st.Enabled[ssSize]);
    EXPECT_FALSE(st.Down[ssSize]);
    EXPECT_EQ(st.Caption[sbSize], "Auto");
}

TEST(OutputSetMyFormat, AudioProfileDisablesVideoAndLeavesTheItem) {
    // The item carries a picture size although the profile is for audio. Showing the profile must
    // not erase it, so the size is still there if the user returns to a video profile.
    auto p = Item(640, 360, 10);
    p->Width = 1280;
    p->Height = 720;
    p->Audio_Bitrate = 192000;
    TSetChoices L;
    TSetDialogState st;
    TFormat f = AudioProfile();
    SetMyFormatState(f, p.get(), EnglishTexts(), Fixed(), L, st);
    EXPECT_FALSE(st.VideoEnabled);
    // With no encoder lists in the profile, the audio list falls back to "Default" and the video
    // list to "-1".
    EXPECT_EQ(L.AudioEncoder, (std::vector<std::string>{"Default"}));
    EXPECT_EQ(st.Caption[sbAudioEncoder], "Default");
    EXPECT_EQ(L.VideoEncoder, (std::vector<std::string>{"-1"}));
    EXPECT_EQ(st.Caption[sbAudioBitrate], "192 kbps");
    EXPECT_EQ(p->Width, 1280);
    // The audio profile's "Default" encoder is applied as the automatic one,
    // and the video switches of an audio profile never count.
    st.Down[ssSize] = true;
    st.Edit[seWidth] = "100";
    st.Edit[seHeight] = "100";
    TDVDItemList items;
    // The item moves into the list here and p is empty afterwards, so the checks below go through
    // items.
    items.Add(std::move(p));
    TApplyResult r;
    ApplyDialogToItems(st, items, DialogEnv(), r);
    EXPECT_EQ(items[0]->AudioEncoder, "-1");
    // The custom size of 100 x 100 is ignored because VideoEnabled is false, even though its
    // switch is down.
    EXPECT_NE(items[0]->Width, 100);
}

TEST(OutputSetMyFormat, WithoutAnItemOnlyTheProfileApplies) {
    TSetChoices L;
    // The marker entry shows whether the lists are touched. Without an item the function resets
    // the switches, the volume and the video state but does not refill the choices.
    L.Size = {"kept"};
    TSetDialogState st;
    st.Down[ssVBR] = true;
    st.VolumeX = kVolumeRight;
    SetMyFormatState(AudioProfile(), nullptr, EnglishTexts(), Fixed(), L, st);
    EXPECT_FALSE(st.Down[ssVBR]);
    EXPECT_EQ(st.VolumeX, kVolumeDefault);
    EXPECT_FALSE(st.VideoEnabled);
    EXPECT_EQ(L.Size, std::vector<std::string>{"kept"});
}

// --- Save as ------------------------------------------------------------------------

TEST(OutputSaveAs, ProfileValuesTable) {
    // The check also receives the dialog state, because UserProfileValues corrects a custom value
    // in place, just as applying the dialog does.
    struct Case {
        const char* what;
        std::function<void(TSetDialogState&)> set;
        std::function<void(const TFormat&, const TSetDialogState&)> check;
    };
    const Case cases[] = {
        {"automatic size", [](TSetDialogState&) {},
         [](const TFormat& f, const TSetDialogState&) {
             EXPECT_EQ(f.Width, -1);
             EXPECT_EQ(f.Height, -1);
             // VBR is stored as -1 when off and 1 when on, so 0 is not the value for "off" here.
             EXPECT_EQ(f.VBR, -1);
             EXPECT_FALSE(f.Deinterlace);
             EXPECT_EQ(f.Norm, 0);
             EXPECT_EQ(f.AudioEncoder, "aac");
             EXPECT_EQ(f.Icon, "mp4");
             EXPECT_EQ(f.categoryid, 0);
         }},
        {"1280*720", [](TSetDialogState& s) { s.Caption[sbSize] = "1280*720"; },
         [](const TFormat& f, const TSetDialogState&) {
             EXPECT_EQ(f.Width, 1280);
             EXPECT_EQ(f.Height, 720);
         }},
        {"custom bit rate 0",
         [](TSetDialogState& s) {
             s.Down[ssVideoBitrate] = true;
             s.Edit[seVideoBitrate] = "0";
         },
         [](const TFormat& f, const TSetDialogState& s) {
             // A custom rate of 0 takes the source rate of the item, which is why saving a profile
             // needs the item at all.
             EXPECT_EQ(f.Video_Bitrate, 4000000);
             EXPECT_EQ(s.Edit[seVideoBitrate], "4000");
         }},
        {"VBR, deinterlace, unknown norm, Default encoder",
         [](TSetDialogState& s) {
             s.Down[ssVBR] = true;
             s.Caption[sbDeinterlace] = "Yes";
             s.Caption[sbNorm] = "SECAM";
             s.Caption[sbAudioEncoder] = "Default";
         },
         [](const TFormat& f, const TSetDialogState&) {
             EXPECT_EQ(f.VBR, 1);
             EXPECT_TRUE(f.Deinterlace);
             // A norm missing from the fixed list becomes -1. Position 0 would wrongly read as
             // "Auto".
             EXPECT_EQ(f.Norm, -1);
             EXPECT_EQ(f.AudioEncoder, "-1");
         }},
        {"frame rate 29.97", [](TSetDialogState& s) { s.Caption[sbFrameRate] = "29.97 fps"; },
         [](const TFormat& f, const TSetDialogState&) { EXPECT_DOUBLE_EQ(f.Frame_Rate, 29.97); }},
    };
    auto item = Item(640, 360, 10);
    TFormat base = VideoProfile();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSetDialogState st = AutoState();
        c.set(st);
        TFormat f = UserProfileValues(st, *item, base, "Mine", EnglishTexts(), Fixed());
        EXPECT_EQ(f.Name, "Mine");
        c.check(f, st);
    }
}

TEST(OutputSaveAs, EighteenProfilesShiftAndRoundTrip) {
    // The process number in the folder name keeps test runs that work side by side out of each
    // other's User.ini.
    const fs::path dir = fs::path(testing::TempDir()) / ("optsave_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string user = (dir / "User.ini").string();
    TProfileList list;
    TFormat base = VideoProfile();
    base.Key = "id:1";
    list.Items.push_back(base);
    // Entry 0 is the one catalogue profile, and user profiles follow after this index. The newest
    // goes directly behind it, so each save returns 1.
    list.LastCatalogueIndex = 0;
    int current = 0;
    auto item = Item(640, 360, 10);
    // One save more than the 18 places. Each save moves the earlier profiles down by one, and the
    // nineteenth pushes P1 out.
    for (int n = 1; n <= 19; ++n) {
        TSetDialogState st = AutoState();
        // Only P2 has 29.97 fps. It ends up in the last section, so its rate shows that the values
        // move along with the name.
        st.Caption[sbFrameRate] = n == 2 ? "29.97 fps" : "25 fps";
        TFormat v = UserProfileValues(st, *item, base, "P" + std::to_string(n), EnglishTexts(), Fixed());
        ASSERT_EQ(SaveUserProfile(user, list, 0, v, current), 1);
    }
    EXPECT_EQ(list.UserCount(), 18);
    EXPECT_EQ(list.Items[1].Name, "P19");
    EXPECT_EQ(list.Items[18].Name, "P2");
    plat::TIniFile ini(user);
    EXPECT_EQ(ini.ReadString("Save_1", "Name", ""), "P19");
    EXPECT_EQ(ini.ReadString("Save_18", "Name", ""), "P2");
    EXPECT_EQ(ini.ReadString("Save_18", "Frame_Rate", ""), "29.97");
    // The profile that was pushed out must leave no section behind, or it would come back at the
    // next start.
    EXPECT_FALSE(ini.SectionExists("Save_19"));
    TProfileList again;
    again.Items.push_back(base);
    again.LastCatalogueIndex = 0;
    MergeUserProfiles(user, again);
    // The counts have to agree before the loop runs, since it indexes both lists by the same
    // number.
    ASSERT_EQ(again.Count(), list.Count());
    for (int i = 1; i < list.Count(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(again.Items[i].Name, list.Items[i].Name);
        EXPECT_DOUBLE_EQ(again.Items[i].Frame_Rate, list.Items[i].Frame_Rate);
        EXPECT_EQ(again.Items[i].VBR, list.Items[i].VBR);
    }
    fs::remove_all(dir);
}

// A profile keeps its aspect whatever the language: User.ini holds an
// aspect value or "1", never the button's translated caption, and a file
// written with such a caption (older versions) reads as the source's
// aspect. A vertical profile's frame aspect, in no fixed list, shows as it
// is and OK without changes keeps it.
TEST(OutputSaveAs, AspectIsStoredWithoutLanguage) {
    auto item = Item(640, 360, 10);
    const TFormat base = VideoProfile();
    const struct {
        const char* caption;
        const char* zoom;
    } rows[] = {{"Original", "1"}, {"\xE3\x82\xAA\xE3\x83\xAA\xE3\x82\xB8\xE3\x83\x8A\xE3\x83\xAB", "1"},
                {"Auto", "1"},     {"16:9", "16:9"},
                {"9:16", "9:16"},  {" 4:5 ", "4:5"}};
    // A caption that reads as an aspect is stored with its outer blanks removed, even one missing
    // from the fixed list such as 9:16. The other rows, "Auto" among them, are stored as "1".
    for (const auto& r : rows) {
        TSetDialogState st = AutoState();
        st.Caption[sbAspect] = r.caption;
        EXPECT_EQ(UserProfileValues(st, *item, base, "Mine", EnglishTexts(), Fixed()).Zoom, r.zoom) << r.caption;
    }

    const fs::path dir = fs::path(testing::TempDir()) / ("optzoom_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string user = (dir / "User.ini").string();
    {
        // The inner block destroys the writer before MergeUserProfiles opens the same file.
        plat::TIniFile ini(user);
        // Index refers to the catalogue profile by its key, so it must equal the key given to
        // entry 0 below.
        ini.WriteString("Save_1", "Index", "id:1");
        ini.WriteString("Save_1", "Name", "Old German");
        ini.WriteString("Save_1", "Key", "user:1");
        ini.WriteString("Save_1", "Zoom", "Original");
        ini.WriteString("Save_2", "Index", "id:1");
        ini.WriteString("Save_2", "Name", "Old wide");
        ini.WriteString("Save_2", "Key", "user:2");
        ini.WriteString("Save_2", "Zoom", "16:9");
    }
    TProfileList list;
    TFormat b = base;
    b.Key = "id:1";
    list.Items.push_back(b);
    list.LastCatalogueIndex = 0;
    MergeUserProfiles(user, list);
    ASSERT_EQ(list.Count(), 3);
    for (int i = 1; i < 3; ++i) {
        const TFormat& f = list.Items[size_t(i)];
        // Only the aspect that is a real ratio survives the reading; "Original" becomes "1". The
        // rows are told apart by name, so the check does not depend on their order.
        EXPECT_EQ(f.Zoom, f.Name == "Old wide" ? "16:9" : "1") << f.Name;
    }
    fs::remove_all(dir);
}

TEST(OutputSetMyFormat, VerticalFrameAspectShowsAndIsKept) {
    auto p = Item(1280, 720, 10);
    TFormat f = VideoProfile();
    f.Resolution = "Auto,C,1080*1920";
    f.Width = 1080;
    f.Height = 1920;
    f.Zoom = "9:16";
    // Picking comes first because SetMyFormatState takes its captions from the item. This call is
    // what carries the profile's Zoom into the item's AspectRatio.
    CopyPickedProfile(f, 0, *p);
    EXPECT_EQ(p->AspectRatio, "9:16");
    TSetChoices L;
    TSetDialogState st;
    SetMyFormatState(f, p.get(), EnglishTexts(), Fixed(), L, st);
    EXPECT_EQ(st.Caption[sbAspect], "9:16");
    // An aspect outside the fixed choices is added at the end of the offered list, so that the
    // caption shown is also one that can be chosen.
    EXPECT_EQ(L.Aspect, (std::vector<std::string>{"Auto", "4:3", "16:9", "9:16"}));
    TDVDItemList items;
    items.Add(std::move(p));
    TApplyResult r;
    ApplyDialogToItems(st, items, DialogEnv(), r);
    EXPECT_EQ(items[0]->AspectRatio, "9:16");
    // The size comes back through the caption "1080*1920". The portrait order of width and height
    // has to survive the trip.
    EXPECT_EQ(items[0]->Width, 1080);
    EXPECT_EQ(items[0]->Height, 1920);
}

// --- Language keys ---------------------------------------------------------------

// The 8-channel name has a key of its own whose text is the channel name of
// each language; "string_0851" is the download agent's update text, which
// the agent update shows.
TEST(OutputLanguageKeys, EightChannelKeyAndAgentUpdateText) {
    EXPECT_STREQ(downloader::kAgentUpdateWaitKey, "string_0851");
    const fs::path dir = fs::path(MOVANTA_SOURCE_DIR) / "resources" / "lang";
    for (const char* code : {"en", "de", "fr", "es", "jp", "chs", "cht"}) {
        SCOPED_TRACE(code);
        std::ifstream in(dir / ("Lan" + std::string(code) + ".txt"), std::ios::binary);
        // A missing file ends the test here; the lookups below would otherwise fail on an empty
        // table and hide the cause.
        ASSERT_TRUE(in) << "no language file";
        shell::TLanTable t;
        t.SetText(std::string(std::istreambuf_iterator<char>(in), {}));
        EXPECT_EQ(t.GetLanText(kEightChannelKey), ChannelName(code, 8));
        const std::string agent = t.GetLanText("string_0851");
        EXPECT_FALSE(agent.empty());
        // The two texts must differ in every language. Equal ones would mean that both uses share
        // one key again.
        EXPECT_NE(agent, ChannelName(code, 8));
        TSetTexts texts = SetTextsOf(t, code);
        // SetTextsOf has to fill the fourth channel place from the same text, since that place is
        // the one matched to 8 channels.
        EXPECT_EQ(texts.ChannelTexts[3], ChannelName(code, 8));
        EXPECT_FALSE(texts.A.empty());
    }
}

// --- Picking a profile ------------------------------------------------------------

TEST(OutputPick, EstimatesUnderTheProfile) {
    // The sizes follow from (video + audio rate) x seconds / 8. For 720p that is 3,328,000 x 600 /
    // 8 = 249,600,000 bytes or 238 MB, and six times the length gives 1428 MB, shown as 1.4 GB.
    struct Case {
        const char* what;
        const char* encoder;
        int w, h;
        int64_t seconds;
        const char* expected;
    };
    const Case cases[] = {
        {"10 minutes of 720p libx264", "libx264", 1280, 720, 600, "238 MB"},
        {"60 minutes of the same", "libx264", 1280, 720, 3600, "1.4 GB"},
        // mpeg4 at 640 x 480: 1,777,778 bit/s, above the floor of 333,913.
        {"mpeg4 above its floor", "mpeg4", 640, 480, 8, "2 MB"},
        {"automatic encoder: the container's default", "Auto", 1280, 720, 600, "238 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TFormat P = VideoProfile();
        P.VideoEncoder = c.encoder;
        P.Width = c.w;
        P.Height = c.h;
        P.Video_Bitrate = -1;
        P.Audio_Bitrate = 128000;
        // The source is larger than the target on purpose. Without best quality the estimate
        // depends on the profile's size, so 1920 x 1080 must not show up in the result.
        auto x = Item(1920, 1080, c.seconds);
        TApplyResult r;
        EXPECT_EQ(ProfileSizeEstimate(P, *x, DialogEnv(), false, r), c.expected);
        EXPECT_EQ(r.CompressEnabled, std::optional<bool>(true));
    }
    TFormat P = VideoProfile();
    P.VideoEncoder = "mpeg4";
    auto x = Item(640, 480, 1);
    // 640 x 480 / 172.8 is 1777.78 kbps, the value behind the 2 MB row: with 128,000 for audio, 8
    // seconds take 1,905,778 bytes.
    EXPECT_EQ(EstimatedVideoBitrate(*x, 640, 480, "mpeg4", false, 100), 1777778);
}

// The compression scales the automatic rate before the MPEG-4 floor; a
// source without a picture (best quality) and a merged row of audio parts
// give sizes without dividing by their zero sizes.
TEST(OutputPick, CompressionFloorAndSourcesWithoutAPicture) {
    struct Case {
        const char* what;
        const char* encoder;
        int w, h, sw, sh;
        bool best;
        int cq;
        const char* expected;
    };
    // The halved rate gives 1,728,000 x 600 / 8 bytes, which is 124 MB. The floor row has 333,913
    // + 128,000 bit/s and gives 33 MB; best quality has 2,222,222 + 128,000 and gives 168 MB.
    const Case cases[] = {
        {"half the 238 MB rate", "libx264", 1280, 720, 1920, 1080, false, 50, "124 MB"},
        // 177,778 bit/s after the compression, raised to the floor 333,913.
        {"mpeg4 raised to its floor", "mpeg4", 640, 480, 1920, 1080, false, 10, "33 MB"},
        // Best quality from an audio source: its rate is not scaled by an
        // area of 0 (4000 kbit/s / 288 x 160).
        {"best quality, no picture", "libx264", 1280, 720, 0, 0, true, 100, "168 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TFormat P = VideoProfile();
        P.VideoEncoder = c.encoder;
        P.Width = c.w;
        P.Height = c.h;
        P.Video_Bitrate = -1;
        P.Audio_Bitrate = 128000;
        auto x = Item(c.sw, c.sh, 600);
        TApplyResult r;
        EXPECT_EQ(ProfileSizeEstimate(P, *x, DialogEnv(c.cq), c.best, r), c.expected);
    }
    // A merged row of two audio files under a profile of automatic size.
    TDVDItemList items;
    auto m = Item(0, 0, 0);
    m->Merge = true;
    m->MergeItem.push_back(Item(0, 0, 60));
    m->MergeItem.push_back(Item(0, 0, 60));
    items.Add(std::move(m));
    TFormat P = VideoProfile();
    // Automatic size with parts of 0 x 0 leaves no area at all, neither from the profile nor from
    // the source.
    P.Width = P.Height = -1;
    P.Video_Bitrate = -1;
    P.Audio_Bitrate = 128000;
    P.VideoEncoder = "libx264";
    // Both passes work on the same row, so the second one also shows that the first left its size
    // automatic.
    for (bool best : {false, true}) {
        TApplyResult r;
        PickProfileForItems(P, 0, items, DialogEnv(), best, r);
        EXPECT_EQ(items[0]->Width, -1);
        EXPECT_EQ(items[0]->Height, -1);
        // Without best quality the zero area gives no video rate, and 128,000 x 60 / 8 is 960,000
        // bytes or 937.5 KB. With best quality 2,222,222 bit/s are added, which makes 16.8 MB.
        EXPECT_EQ(items[0]->MergeItem[0]->Size_t, best ? "17 MB" : "938 KB"); // under 1 MB: in KB
    }
}

TEST(OutputPick, EveryItemButDownloadsTakesTheProfile) {
    TDVDItemList items;
    items.Add(Item(1280, 720, 600));
    auto down = Item(640, 360, 10);
    // A row that is still downloading keeps its own extension. The state of the other rows must
    // not reach it, although it stands between them in the list.
    down->isDown = true;
    down->EXT = ".avi";
    items.Add(std::move(down));
    auto m = Item(-1, -1, 0);
    m->Merge = true;
    m->MergeItem.push_back(Item(1920, 1080, 60));
    m->MergeItem.push_back(Item(1280, 720, 60));
    items.Add(std::move(m));
    TFormat P = VideoProfile();
    P.Format = ".mkv";
    P.Name = "MKV";
    P.Key = "id:7";
    P.Width = P.Height = -1;
    P.Video_Bitrate = -1;
    P.Audio_Bitrate = 128000;
    P.VideoEncoder = "libx264";
    P.Zoom = "16:9";
    TApplyResult r;
    PickProfileForItems(P, 4, items, DialogEnv(), false, r);
    // The item remembers both the position and the key of the profile. The position can change
    // when profiles are added, whereas the key still identifies it.
    EXPECT_EQ(items[0]->Index, 4);
    EXPECT_EQ(items[0]->ProfileKey, "id:7");
    EXPECT_EQ(items[0]->EXT, ".mkv");
    EXPECT_EQ(items[0]->AspectRatio, "16:9");
    // The profile's size is automatic, so the estimate uses the item's own 1280 x 720 and arrives
    // at the same 238 MB as a profile fixed to that size.
    EXPECT_EQ(items[0]->Size_t, "238 MB");
    EXPECT_EQ(items[1]->EXT, ".avi"); // being downloaded
    TDVDItem& row = *items[2];
    EXPECT_EQ(row.MergeItem[0]->EXT, ".mkv");
    EXPECT_EQ(row.Width, 1600); // the profile's automatic size keeps the parts' middle
    EXPECT_EQ(row.Height, 900);
    EXPECT_EQ(row.Size_t, "76 MB");
}

TEST(OutputPick, StreamsFollowTheContainer) {
    auto x = Item(640, 360, 10);
    x->Subtitle_list.Add("subrip English,2");
    x->Subtitle_lan_list.Add("eng");
    // The lists run in parallel: the text, the language and the tick of a track share one position
    // and must have the same length.
    x->Subtitle_list_check = {true};
    x->Subtitle_index = 0;
    x->Audio_list.Add("aac,1");
    x->Audio_list.Add("ac3,2");
    x->Audio_lan_list.Add("eng");
    x->Audio_lan_list.Add("ger");
    x->Audio_list_check = {true, true};
    x->EXT = ".mp3";
    FitStreamsToContainer(*x);
    // MP3 holds no subtitles and a single audio track. The subtitle is unticked and its index
    // cleared, and of the two ticked audio tracks the first one stays.
    EXPECT_EQ(x->Subtitle_index, -1);
    EXPECT_FALSE(x->Sub_type);
    EXPECT_EQ(x->Subtitle_list_check, std::vector<bool>{false});
    EXPECT_EQ(x->Audio_list_check, (std::vector<bool>{true, false}));
    EXPECT_EQ(x->Audio_index, 0);
    // In MKV the text subtitle goes out as a stream, both tracks kept.
    x->Subtitle_list_check = {true};
    // The ticks have to be set again by hand, because the fitting for MP3 removed them from the
    // item itself.
    x->Audio_list_check = {true, true};
    x->EXT = ".mkv";
    FitStreamsToContainer(*x);
    EXPECT_TRUE(x->Sub_type);
    EXPECT_EQ(x->Audio_list_check, (std::vector<bool>{true, true}));
}

// A subtitle chosen to be drawn into the picture stays drawn through every
// later profile change with a picture; AVI and WebM keep both ticked
// tracks, WebM the text subtitle as a stream.
TEST(OutputPick, ChoicesSurviveProfileChanges) {
    auto x = Item(640, 360, 10);
    x->Subtitle_list.Add("subrip English,2");
    x->Subtitle_lan_list.Add("eng");
    x->Audio_list.Add("aac,1");
    x->Audio_list.Add("ac3,2");
    x->Audio_list_check = {true, true};
    x->Subtitle_list_check = {true};
    x->Subtitle_index = 0;
    x->Sub_type = false; // drawn in
    // One item passes through all the containers in turn, so a choice lost at one step would also
    // show at the later ones. MKV comes first because it could carry the text as a stream and must
    // still leave Sub_type false.
    for (const char* ext : {".mkv", ".webm", ".mp4", ".avi", ".mov", ".flv"}) {
        SCOPED_TRACE(ext);
        x->EXT = ext;
        FitStreamsToContainer(*x);
        EXPECT_FALSE(x->Sub_type);
        EXPECT_EQ(x->Subtitle_index, 0);
    }
    struct TCase {
        const char* Ext;
        std::vector<bool> Audio;
        bool SubtitleStream;
    };
    const TCase cases[] = {{".avi", {true, true}, false}, {".webm", {true, true}, true}, {".mkv", {true, true}, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Ext);
        // Fitting changes the item, so each case restores the full choice first. Sub_type starts
        // as true here, a wish for a separate stream.
        x->Audio_list_check = {true, true};
        x->Subtitle_list_check = {true};
        x->Subtitle_index = 0;
        x->Sub_type = true;
        x->EXT = c.Ext;
        FitStreamsToContainer(*x);
        EXPECT_EQ(x->Audio_list_check, c.Audio);
        // AVI cannot take the text subtitle as a stream, so the wish falls back to false there,
        // while WebM and MKV keep it.
        EXPECT_EQ(x->Sub_type, c.SubtitleStream);
    }
}
