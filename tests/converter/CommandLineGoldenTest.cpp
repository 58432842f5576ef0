// The command-line builder's texts for chosen items: the option-text model,
// the input options, the codec/rate/container half and the geometry,
// stream and file-name half of the output options.
#include "converter/core/CommandLineBuilder.h"
#include "converter/core/HardwareEncoders.h"
#include "converter/core/OptionText.h"
#include "engine/MyUtils.h"
#include "platform/Bitmap.h"
#include "shell/model/MyType.h"
#include "tests/converter/TaskItemBuilders.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/MediaFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

using namespace converter;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// A 1280 x 720 H.264 source at 25 fps with stereo AAC at 44.1 kHz, to an
// automatic MP4 profile.
std::unique_ptr<TDVDItem> SourceItem() {
    // The defaults from InitAddedFileItem come first, then the source's own values. Tests alter
    // the fields they care about before building, so a change here moves many expected texts at
    // once. The 4000000 bit/s rate, for example, is what the 3200k in WholeTexts is worked out
    // from.
    auto it = std::make_unique<TDVDItem>();
    InitAddedFileItem(*it);
    it->S_file = "/media/in/clip.mp4";
    it->S_EXT = "MP4";
    it->OUTPUT = "clip";
    it->PROFILE = "MP4";
    it->ID = 7;
    it->S_WIDTH = 1280;
    it->S_HEIGHT = 720;
    it->s_Video_Bitrate = 4000000;
    it->s_Frame_Rate = 25;
    it->s_Sample_Rate = 44100;
    it->s_Audio_Bitrate = 128000;
    it->s_Channels = 2;
    it->s_AspectRatio = "16:9";
    it->s_SampleAspectRatio = 1;
    it->s_AudioEncoder = "aac (LC)";
    it->s_VideoEncoder = "h264 (High)";
    it->VideoStreamCount = 1;
    it->FirstVideoStream = 0;
    it->Audio_index = 0;
    // The figure after the comma is the stream's number in the source file. BurningSubtitlesIn
    // shows it in use: "English dvd_subtitle,3" is overlaid as [0:3], while audio maps count among
    // the audio streams alone, as 0:a:0.
    it->Audio_list.Add("English aac,1");
    // The list holds two-letter codes and the built text carries three-letter ones, so "en" here
    // comes out as language="eng".
    it->Audio_lan_list.Add("en");
    it->Audio_list_check = {true};
    it->ico = std::make_unique<plat::TBitmap>(170, 112);
    it->EXT = ".mp4";
    convtest::LeaveOutputAutomatic(*it);
    it->AudioEncoder = "AAC";
    it->VideoEncoder = "H264";
    return it;
}

class CommandLineBuilderEnv : public ::testing::Test {
protected:
    // Both fixture aliases below name this class, but each test suite name gets its own call, so
    // the loading must tolerate being run more than once in a process.
    static void SetUpTestSuite() { ASSERT_TRUE(testsupport::LoadFFmpeg()); }
    void SetUp() override {
        // The GPU flags are globals that outlive a test. Clearing them before and after keeps a
        // flag set in the hardware test from turning libx264 into a hardware encoder somewhere
        // else.
        ResetGpuFlags();
        // With folders that do not exist, no file on disk can clash with an output name, so the
        // first build of "clip" gets the plain name clip.mp4.
        run.OutputFolder = "/nonexistent/out";
        run.MergeFolder = "/nonexistent/merge";
        run.SubtitleFolder = "/nonexistent/subs";
        // A fixed count instead of the machine's own keeps thread figures such as "pools=2" in the
        // expected texts the same everywhere.
        run.ProcessorCount = 2;
        dialog.DeinterlaceChoices = {"Off", "On"};
        dialog.DeinterlaceText = "Off";
        dialog.AudioEncoderChoices = {"Auto", "AAC"};
        dialog.AudioEncoderText = "AAC";
        // The norm picks the disc target: with PAL a .vcd item gives "-target pal-vcd" and a .vob
        // item "-target pal-dvd".
        dialog.NormText = "PAL";
    }
    void TearDown() override { ResetGpuFlags(); }
    // Builds the item with the fixture's dialog and run, both of which keep their state between
    // calls in one test. The item is written to as well, and output names already given out stay
    // taken. The check is an EXPECT because an ASSERT cannot be used in a function that returns a
    // value.
    TOutputOptionsx Build(TDVDItem& item) {
        TOutputOptionsx r;
        EXPECT_TRUE(GetOutputOptionsx(item, dialog, texts, run, r));
        return r;
    }
    TOutputDialogState dialog;
    TOptionTexts texts;
    TCommandRunState run;
};

} // namespace

// --- The option text ------------------------------------------------------

TEST(OptionTextModel, AppendNormalisesOnlyAtTheStart) {
    // Each text gains a leading space. Where it opens with -r or -t, the number is tidied: a
    // decimal comma becomes a point, and in "1.2.3x" the second point and the letter drop out,
    // leaving 1.23. A ratio such as 15000/1001 must stay whole, or the frame rate would change.
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"-r 29,97", " -r 29.97"},
        {"-aspect 16:9", " -aspect 16:9"},
        {"-r 15000/1001", " -r 15000/1001"},
        {"-t 12,5", " -t 12.5"},
        {"-t 1.2.3x", " -t 1.23"},
        {"-b:v 2000k", " -b:v 2000k"},
        // Later in the text these names are a title's words, not options.
        {"-metadata title=\"Live -r 2019\"", " -metadata title=\"Live -r 2019\""},
        {"-vf \"subtitles=/Part-t 2/a.srt\"", " -vf \"subtitles=/Part-t 2/a.srt\""},
    };
    for (const Row& r : rows) {
        TOptionText t;
        t.AppendOption(r.in);
        EXPECT_EQ(t.Options(), r.out) << r.in;
    }
}

TEST(OptionTextModel, ValueAndRemoval) {
    TOptionText t;
    // AddDirect takes the text as it is, so the leading space has to be supplied here, whereas
    // AppendOption puts one in itself.
    t.AddDirect(" -b:v 2000k -aspect 16:9 -s 1280x720");
    EXPECT_EQ(t.OptionValue("-aspect"), "16:9");
    // The trailing space belongs to the name asked for: it sets -s apart from longer options that
    // begin alike, such as -sn.
    EXPECT_EQ(t.OptionValue("-s "), "1280x720");
    EXPECT_EQ(t.OptionValue("-ac"), "");
    // Removing an option that is not there leaves the text unchanged, so callers need not look for
    // it first.
    t.RemoveOption("-ac");
    EXPECT_EQ(t.Options(), " -b:v 2000k -aspect 16:9 -s 1280x720");
    t.RemoveOption("-aspect");
    EXPECT_EQ(t.Options(), " -b:v 2000k -s 1280x720");
    // Removal takes the name, its value and the space after it, but not the space before. Taking
    // out the last option therefore leaves a space at the end: " -b:v 2000k ".
    t.RemoveOption("-s ");
    EXPECT_EQ(t.Options(), " -b:v 2000k ");
    // An empty filter adds nothing, not even a comma; a stray comma would make the filter chain
    // invalid.
    t.AppendFilter("");
    t.AppendFilter("hflip");
    t.AppendFilter("vflip");
    t.PrependFilter("yadif");
    EXPECT_EQ(t.Filters(), "yadif,hflip,vflip");
}

TEST(OptionTextModel, CropScaleAndPad) {
    // Only the right and bottom edges are set at first, so this relies on left and top starting at
    // 0. A rectangle covering the whole picture then gives no crop filter.
    TDVDItem it;
    it.S_WIDTH = 1920;
    it.S_HEIGHT = 1080;
    it.right = 1920;
    it.bottom = 1080;
    EXPECT_EQ(CropFilterText(it), "");
    it.left = 10;
    it.top = 20;
    it.right = 1910;
    it.bottom = 1060;
    // The edges are turned into a size and an offset: 1910 - 10 = 1900 wide and 1060 - 20 = 1040
    // high, starting at 10:20.
    EXPECT_EQ(CropFilterText(it), "crop=1900:1040:10:20");
    EXPECT_EQ(PadFilterText(1920, 1080, 1440, 1080), "pad=1920:1080:240:0:black");
    // The bars are halved in whole numbers: (1920 - 1919) / 2 gives 0 and (1080 - 1077) / 2 gives
    // 1, so the odd pixel falls on the right or bottom side.
    EXPECT_EQ(PadFilterText(1920, 1080, 1919, 1077), "pad=1920:1080:0:1:black");
    EXPECT_EQ(ScaleFilterText(1440, 1080), "scale=1440:1080");
}

// Paths in filter graphs: escaped for the option value, then for the graph.
TEST(OptionTextModel, FilterPathEscaping) {
    // The two passes multiply the backslashes. A colon becomes \: for the option value, and the
    // graph pass doubles that backslash, giving \\: in the text. A quote is special in both passes
    // and ends as \\\', and a backslash ends as four. Comma, semicolon and brackets matter to the
    // graph alone and get one. The literals here show twice as many, because C++ escapes them
    // again.
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"/a/b.srt", "/a/b.srt"},
        {"/a/Movie, The.srt", "/a/Movie\\,\\\\\\ The.srt"},
        {"/a/x;y.srt", "/a/x\\;y.srt"},
        {"/a/c:d.srt", "/a/c\\\\:d.srt"},
        {"/a/[x].srt", "/a/\\[x\\].srt"},
        {"/a/it's.srt", "/a/it\\\\\\'s.srt"},
        {"/a/b\\c.srt", "/a/b\\\\\\\\c.srt"},
        {"/a/ep=1.srt", "/a/ep\\\\=1.srt"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(FilterPathArgument(r.in), r.out) << r.in;
}

// --- Input options ----------------------------------------------------------

TEST(InputOptionsGolden, Table) {
    struct Row {
        const char* name;
        std::function<void(TDVDItem&)> set;
        const char* options;
    } rows[] = {
        {"concat list",
         [](TDVDItem& i) {
             // A .txt source is taken as a concat list. The start time is set to show that it is
             // ignored here: no -ss may appear, although 5000000 would be 5 seconds.
             i.S_file = "/t/list.txt";
             i.StartTime = 5000000;
         },
         "-f concat -safe 0"},
        {"mp3 to mp4", [](TDVDItem& i) { i.S_file = "/t/a.MP3"; }, " -vn"},
        {"mp3 to mp3",
         [](TDVDItem& i) {
             // With MP3 on both sides no -vn is given, unlike the row above, where an MP3 goes to
             // MP4. That row's upper-case .MP3 also shows that the extension's case does not
             // matter.
             i.S_file = "/t/a.mp3";
             i.EXT = ".mp3";
         },
         ""},
        {"mp2 to mp4", [](TDVDItem& i) { i.S_file = "/t/a.mp2"; }, ""},
        {"mjpeg in mkv",
         [](TDVDItem& i) {
             // Motion JPEG as the picture of an MKV is dropped with -vn, while the AVI row below
             // keeps it. Both rows write .mkv, so it is the source container that decides.
             i.S_file = "/t/a.mkv";
             i.S_EXT = "MKV";
             i.EXT = ".mkv";
             i.s_VideoEncoder = "mjpeg";
         },
         " -vn"},
        {"mjpeg in avi",
         [](TDVDItem& i) {
             i.S_file = "/t/a.avi";
             i.S_EXT = "AVI";
             i.EXT = ".mkv";
             i.s_VideoEncoder = "mjpeg";
         },
         ""},
        {"start to video", [](TDVDItem& i) { i.StartTime = 12500000; }, " -ss 12.5"},
        {"start video to audio",
         [](TDVDItem& i) {
             // The same start time gives " -ss 12.5" before the input when the output is video,
             // times being in microseconds. For an audio output the input options leave it out.
             i.StartTime = 12500000;
             i.EXT = ".mp3";
         },
         ""},
        {"undecodable audio", [](TDVDItem& i) { i.s_AudioEncoder = "pcm_bluray (Blu-ray) / none"; },
         " -c:a pcm_bluray"},
    };
    for (const Row& r : rows) {
        // A fresh item for each row keeps one row's changes out of the next.
        auto it = SourceItem();
        r.set(*it);
        const TInputOptionsx in = GetInputOptionsx(*it);
        EXPECT_EQ(in.options, r.options) << r.name;
        // The name comes back exactly as stored, without quoting; TaskCommandLine does that when
        // it joins the parts into one text.
        EXPECT_EQ(in.Filename, it->S_file) << r.name;
    }
}

// --- Output options: codecs, rates and containers ---------------------------

using OutputCodecsGolden = CommandLineBuilderEnv;

// Whole texts of two rows, step by step as built.
TEST_F(OutputCodecsGolden, WholeTexts) {
    auto it = SourceItem();
    TOutputOptionsx r = Build(*it);
    EXPECT_EQ(r.TAG, 7);
    EXPECT_EQ(r.Filename, "/nonexistent/out/clip.mp4");
    // The comparison is exact, double spaces included, so adding, moving or respacing any step's
    // text changes this string. The 3200k is 80 percent of the source's 4000k, and -sn is there
    // because the item has no subtitle to carry.
    EXPECT_EQ(r.options, " -b:v 3200k -ac 2 -ar 44100 -r 25 -c:a aac -astrict experimental -c:v libx264 -s 1280x720 "
                         "-sn -map 0:0  -map 0:a:0 -metadata:s:a:0 language=\"eng\" -map_chapters -1 -threads auto "
                         "-x264-params \"threads=3:lookahead-threads=2\"  -max_muxing_queue_size 9999 "
                         " -pix_fmt yuv420p -preset veryfast");
    // Building writes its decisions back into the item: the profile's "H264" becomes "h264", and
    // the automatic width is filled in with the source's 1280.
    EXPECT_EQ(it->VideoEncoder, "h264");
    EXPECT_EQ(it->Width, 1280);

    auto avi = SourceItem();
    avi->EXT = ".avi";
    avi->VideoEncoder = "XVID";
    avi->AudioEncoder = "MP3";
    // The 640 x 480 asked for is a limit, not the final size. The 16:9 source is fitted into it,
    // and 640 * 9 / 16 gives the 640x360 in the expected text.
    avi->Width = 640;
    avi->Height = 480;
    avi->Audio_Bitrate = 192000;
    r = Build(*avi);
    EXPECT_EQ(r.options,
              " -b:v 1778k -b:a 192k -ac 2 -ar 44100 -r 25 -c:a libmp3lame -c:v libxvid -s 640x360 -sn "
              "-map 0:0  -map 0:a:0 -metadata:s:a:0 language=\"eng\" -threads auto -max_muxing_queue_size 9999 ");
}

// Rows check fragments, so a change elsewhere in the text does not disturb them. The volume rows
// follow Audio_Volume / 50: 60 gives 1.2 and 40 gives 0.8, while 0 drops the audio with -an
// instead of writing a volume filter. The disc rows expect no codec or rate options, because
// ffmpeg's -target sets those itself.
TEST_F(OutputCodecsGolden, RatesAndEncoders) {
    struct Row {
        const char* name;
        std::function<void(TDVDItem&, TOutputDialogState&)> set;
        // Many fragments carry a space at one or both ends, so that a match ends at the value: "
        // -b:v 0 " cannot be found inside a larger rate.
        std::vector<const char*> has;
        std::vector<const char*> hasNot;
    } rows[] = {
        {"fixed rate",
         [](TDVDItem& i, TOutputDialogState&) { i.Video_Bitrate = 2000000; },
         {" -b:v 2000k -rc:v cbr "},
         {}},
        {"half quality",
         [](TDVDItem& i, TOutputDialogState& d) {
             (void)i;
             // Half quality halves the usual rate: 1600k instead of the 3200k that the same item
             // gets in WholeTexts.
             d.CompressQuality = 50;
         },
         {" -b:v 1600k "},
         {}},
        {"best quality",
         [](TDVDItem& i, TOutputDialogState& d) {
             i.S_WIDTH = 1920;
             i.S_HEIGHT = 1080;
             i.Width = 1280;
             i.Height = 720;
             i.VideoEncoder = "libx265";
             d.BestDown = true;
         },
         {" -b:v 889k ", "-c:v libx265", "-x265-params \"pools=2:"},
         {}},
        {"59.94 fps", [](TDVDItem& i, TOutputDialogState&) { i.s_Frame_Rate = 59.94; }, {" -r 23.976 "}, {}},
        {"dts",
         [](TDVDItem& i, TOutputDialogState&) {
             // FFmpeg names its DTS encoder dca and counts it as experimental, hence -strict -2.
             // The 448k asked for is not kept; the text has 700k.
             i.EXT = ".mkv";
             i.AudioEncoder = "dts";
             i.Audio_Bitrate = 448000;
         },
         {" -b:a 700k ", " -strict -2 ", " -c:a dca "},
         {}},
        {"volume up",
         [](TDVDItem& i, TOutputDialogState&) { i.Audio_Volume = 60; },
         {" -af \"volume=1.2\""},
         {" -an", "dB"}},
        {"volume down", [](TDVDItem& i, TOutputDialogState&) { i.Audio_Volume = 40; }, {" -af \"volume=0.8\""}, {"dB"}},
        {"silent", [](TDVDItem& i, TOutputDialogState&) { i.Audio_Volume = 0; }, {" -an "}, {"volume="}},
        {"mkv mpeg4",
         [](TDVDItem& i, TOutputDialogState&) {
             // MPEG-4 is not kept for an MKV output: the text must name libx264 and not mention
             // mpeg4 at all.
             i.EXT = ".mkv";
             i.VideoEncoder = "mpeg4";
         },
         {"-c:v libx264"},
         {"mpeg4"}},
        {"mkv vp9",
         [](TDVDItem& i, TOutputDialogState&) {
             i.EXT = ".mkv";
             i.VideoEncoder = "vp9";
         },
         {"-c:v libvpx-vp9 -speed 4 -tile-columns 2 -row-mt 1 ", "-max_muxing_queue_size 1024"},
         {}},
        {"prores",
         [](TDVDItem& i, TOutputDialogState&) {
             // The profile number and the pixel format belong together: profile 4 of prores_ks is
             // 4444, and yuva444p10le gives it full chroma and an alpha plane.
             i.EXT = ".mov";
             i.VideoEncoder = "ProRes 4444";
         },
         {"-c:v prores_ks -profile:v 4 -pix_fmt yuva444p10le "},
         {}},
        {"divx",
         [](TDVDItem& i, TOutputDialogState&) {
             i.EXT = ".avi";
             i.VideoEncoder = "DivX";
         },
         {"-c:v mpeg4 -tag:v DIVX -vstrict unofficial"},
         {}},
        {"av1",
         [](TDVDItem& i, TOutputDialogState&) {
             i.EXT = ".webm";
             i.VideoEncoder = "AV1";
             i.AudioEncoder = "Vorbis";
         },
         {"-f webm", "-c:a libvorbis", "-c:v libaom-av1  -pix_fmt yuv420p10le"},
         {"-qp", "-threads"}},
        // -qscale is ignored by x264 and x265: their quality goes as -crf.
        {"vbr x264",
         [](TDVDItem& i, TOutputDialogState& d) {
             (void)i;
             // Level 0 gives crf 28 here, and level 2 gives 20 in the x265 row. A lower crf means
             // better quality and a larger file. No -b:v may stand beside it, since the quality
             // value takes the place of a rate.
             d.VbrDown = true;
             d.QuickSetLevel = 0;
         },
         {" -crf 28 "},
         {"-qscale", "-b:v"}},
        {"vbr x265",
         [](TDVDItem& i, TOutputDialogState& d) {
             i.VideoEncoder = "H265";
             d.VbrDown = true;
             d.QuickSetLevel = 2;
         },
         {" -crf 20 "},
         {"-qscale"}},
        {"vbr mpeg4",
         [](TDVDItem& i, TOutputDialogState& d) {
             i.VideoEncoder = "MPEG4";
             d.VbrDown = true;
         },
         {" -qscale 4 "},
         {"-crf"}},
        // libvpx-vp9 and libaom-av1 ignore -qscale too: -crf with no bit rate.
        {"vbr vp9",
         [](TDVDItem& i, TOutputDialogState& d) {
             // For libvpx-vp9 the explicit zero matters: with a non-zero rate next to -crf, the
             // encoder treats that rate as a ceiling instead of holding constant quality.
             i.EXT = ".webm";
             i.VideoEncoder = "VP9";
             i.AudioEncoder = "Vorbis";
             d.VbrDown = true;
             d.QuickSetLevel = 2;
         },
         {" -crf 24 ", " -b:v 0 "},
         {"-qscale"}},
        {"vbr av1",
         [](TDVDItem& i, TOutputDialogState& d) {
             i.EXT = ".mkv";
             i.VideoEncoder = "AV1";
             d.VbrDown = true;
             d.QuickSetLevel = 0;
         },
         {" -crf 40 ", " -b:v 0 ", "libaom-av1"},
         {"-qscale", "-qp"}},
        // x264 reads only its own option names.
        {"x264 params",
         [](TDVDItem&, TOutputDialogState&) {},
         {"-x264-params \"threads=3:lookahead-threads=2\""},
         {"frame-threads"}},
        {"3gp",
         [](TDVDItem& i, TOutputDialogState&) {
             // An empty encoder name still gives AAC audio, but at 12.2k, mono and 8000 Hz instead
             // of the source's 44.1 kHz stereo.
             i.EXT = ".3gp";
             i.AudioEncoder = "";
             i.VideoEncoder = "MPEG4";
             i.Width = 320;
             i.Height = 240;
         },
         {" -b:a 12.2k -ac 1 -ar 8000 ", "-c:a aac"},
         {}},
        {"gif",
         [](TDVDItem& i, TOutputDialogState&) {
             // A GIF holds no sound, so the audio is switched off, and no encoder is named for
             // either stream.
             i.EXT = ".gif";
             i.AudioEncoder = "";
             i.VideoEncoder = "";
             i.Width = 480;
             i.Height = 270;
         },
         {" -an"},
         {"-c:a", "-c:v"}},
        {"pal vcd",
         [](TDVDItem& i, TOutputDialogState&) { i.EXT = ".vcd"; },
         {"-target pal-vcd -aspect 16:9"},
         {"-b:v", "-c:v", "-c:a", "-ar"}},
        // The DVD target's 48 kHz, not the source's rate.
        {"pal dvd", [](TDVDItem& i, TOutputDialogState&) { i.EXT = ".vob"; }, {"-target pal-dvd"}, {"-ar", "-c:a"}},
        // The source's odd size made even.
        {"odd size",
         [](TDVDItem& i, TOutputDialogState&) {
             // Both sides are rounded up, 641 to 642 and 361 to 362, as 4:2:0 video needs even
             // sizes. The odd numbers are forbidden anywhere in the text, so they may not come
             // back through an -aspect of 641:361 either.
             i.S_WIDTH = 641;
             i.S_HEIGHT = 361;
             i.s_AspectRatio = "641:361";
         },
         {" -s 642x362 "},
         {"641", "361"}},
        // Unchanged source audio in MKV and FLV is copied, not left to the
        // muxer's default encoder.
        {"mkv keeps aac",
         [](TDVDItem& i, TOutputDialogState&) { i.EXT = ".mkv"; },
         {" -c:a copy "},
         {"-c:a aac", "-c:a ac3"}},
        {"flv keeps aac",
         [](TDVDItem& i, TOutputDialogState&) {
             i.EXT = ".flv";
             i.VideoEncoder = "H264";
         },
         {" -c:a copy "},
         {}},
        // A copy changes no rate: a source below 44.1 kHz is encoded at 44.1 kHz.
        {"mkv 22 kHz aac",
         [](TDVDItem& i, TOutputDialogState&) {
             i.EXT = ".mkv";
             i.s_Sample_Rate = 22050;
         },
         {" -ar 44100 "},
         {"-c:a copy"}},
    };
    for (const Row& r : rows) {
        auto it = SourceItem();
        // Rows change a copy of the dialog, so a setting such as VbrDown ends with its row. The
        // run is shared, and names given out pile up in it, which does no harm because only the
        // options are compared.
        TOutputDialogState d = dialog;
        r.set(*it, d);
        TOutputOptionsx out;
        ASSERT_TRUE(GetOutputOptionsx(*it, d, texts, run, out));
        for (const char* h : r.has)
            EXPECT_THAT(out.options, HasSubstr(h)) << r.name;
        for (const char* h : r.hasNot)
            EXPECT_THAT(out.options, Not(HasSubstr(h))) << r.name;
    }
}

TEST_F(OutputCodecsGolden, HardwareEncodersReplaceSoftwareOnes) {
    run.UseHardwareEncoders = true;
    // With two H.264 encoders flagged, NVENC is taken before Quick Sync. For HEVC only the Quick
    // Sync flag is set, so the second item gets hevc_qsv.
    GpuH264Nvenc = true;
    GpuH264Qsv = true;
    GpuHevcQsv = true;
    auto a = SourceItem();
    EXPECT_THAT(Build(*a).options, HasSubstr("-c:v h264_nvenc -s 1280x720"));
    auto b = SourceItem();
    b->VideoEncoder = "H265";
    const std::string hevc = Build(*b).options;
    EXPECT_THAT(hevc, HasSubstr("-c:v hevc_qsv"));
    EXPECT_THAT(hevc, HasSubstr("-pix_fmt yuv420p"));
    // The GPU flags are still set at this point; turning the setting off is enough to bring
    // libx264 back.
    run.UseHardwareEncoders = false;
    auto c = SourceItem();
    EXPECT_THAT(Build(*c).options, HasSubstr("-c:v libx264"));
}

// An audio-only source (no picture: area 0) with a fixed picture size and
// best quality pressed, and a VCD of it: no division by zero.
TEST_F(OutputCodecsGolden, ZeroSourceArea) {
    auto it = SourceItem();
    it->S_file = "/media/in/song.wav";
    it->S_EXT = "WAV";
    it->S_WIDTH = 0;
    it->S_HEIGHT = 0;
    it->s_AspectRatio = "";
    it->s_Video_Bitrate = 0;
    it->VideoStreamCount = 0;
    it->Width = 640;
    it->Height = 360;
    // This stays pressed for the VCD and the song further down too, as they are built with the
    // same dialog.
    dialog.BestDown = true;
    const std::string o = Build(*it).options;
    EXPECT_THAT(o, HasSubstr(" -b:v 800k ")); // 640 x 360 / 288, as without a source rate
    auto vcd = SourceItem();
    vcd->S_WIDTH = vcd->S_HEIGHT = 0;
    vcd->s_AspectRatio = "";
    vcd->EXT = ".vcd";
    const std::string v = Build(*vcd).options;
    EXPECT_THAT(v, HasSubstr("-target pal-vcd"));
    // A division by zero in floating point does not stop the program; it would show up as NAN or
    // INF in the text, so both are searched for.
    EXPECT_THAT(v, Not(HasSubstr("NAN")));
    EXPECT_THAT(v, Not(HasSubstr("INF")));

    // With no picture stream, no picture map: "-map 0:0" would be the audio
    // a second time.
    auto song = SourceItem();
    song->S_file = "/media/in/song.mp3";
    song->S_EXT = "MP3";
    song->S_WIDTH = song->S_HEIGHT = 0;
    song->s_AspectRatio = "";
    song->s_VideoEncoder = "";
    song->s_AudioEncoder = "mp3";
    song->VideoStreamCount = 0;
    // The source has no picture stream to point to, and the audio is stream 0 of the file. A
    // picture map would therefore pick up the audio.
    song->FirstVideoStream = -1;
    song->Audio_list.Clear();
    song->Audio_list.Add("Track 1 mp3,0");
    song->Width = 640;
    song->Height = 360;
    // Split into arguments, the text can be counted by whole words, so -map_chapters is not taken
    // for a -map.
    const std::vector<std::string> a = SplitArgs(Build(*song).options);
    EXPECT_EQ(std::count(a.begin(), a.end(), "-map"), 1) << testing::PrintToString(a);
    EXPECT_NE(std::find(a.begin(), a.end(), "0:a:0"), a.end());
}

// --- Output options: geometry, streams and the output file ------------------

using OutputGeometryGolden = CommandLineBuilderEnv;

TEST_F(OutputGeometryGolden, TurnedSourceKeepsItsSize) {
    auto it = SourceItem();
    it->S_WIDTH = 1920;
    it->S_HEIGHT = 1080;
    it->Angle = 90;
    // The quarter turn exchanges the sides in the built text only. The item keeps 1920 x 1080, the
    // size before the turn; if the exchanged size stayed in it, the next build would exchange it
    // again.
    EXPECT_THAT(Build(*it).options, HasSubstr("-s 1080x1920 "));
    EXPECT_EQ(it->Width, 1920);
    EXPECT_EQ(it->Height, 1080);
}

// A cropped source turned by 90 degrees: exchanged once, restored once, so
// the item's size and the built size are the same in every run.
TEST_F(OutputGeometryGolden, CroppedTurnedSourceStableAcrossRuns) {
    auto it = SourceItem();
    it->S_WIDTH = 1920;
    it->S_HEIGHT = 1080;
    it->Angle = 270;
    it->Crop = true;
    it->left = 0;
    it->top = 0;
    it->right = 1600;
    it->bottom = 1080;
    it->Width = 720;
    it->Height = 1280;
    const std::string first = Build(*it).options;
    EXPECT_EQ(it->Width, 720);
    EXPECT_EQ(it->Height, 1280);
    // A new run starts with no names given out. The item itself is not renewed, so the second
    // build works on whatever the first one left in it.
    run.GivenOutputNames.clear();
    const std::string second = Build(*it).options;
    EXPECT_EQ(it->Width, 720);
    EXPECT_EQ(it->Height, 1280);
    EXPECT_EQ(first, second);
    // The crop rectangle is in the source's own coordinates, before the turn: 1600 - 0 wide and
    // 1080 - 0 high.
    EXPECT_THAT(first, HasSubstr("crop=1600:1080:0:0"));
}

TEST_F(OutputGeometryGolden, MergePartsAreLetterboxed) {
    // The 4:3 part is scaled to 1080 * 4 / 3 = 1440 wide, and the remaining 480 pixels become bars
    // of 240 on each side. The 16:9 part fills the frame, and its pad filter is still written,
    // with offsets of 0.
    struct Row {
        const char* as;
        const char* filters;
    } rows[] = {{"16:9", " -vf scale=1920:1080,pad=1920:1080:0:0:black"},
                {"4:3", " -vf scale=1440:1080,pad=1920:1080:240:0:black"}};
    int counter = 3;
    for (const Row& r : rows) {
        auto it = SourceItem();
        it->Merge = true;
        it->Merge_index = 0;
        it->Width = 1920;
        it->Height = 1080;
        it->AspectRatio = r.as;
        run.MergePartCounter = counter;
        const TOutputOptionsx o = Build(*it);
        EXPECT_THAT(o.options, HasSubstr(r.filters)) << r.as;
        // A part of 1920 x 1080 or more is made with MPEG-4.
        EXPECT_THAT(o.options, HasSubstr("-c:v mpeg4")) << r.as;
        // Parts go to the merge folder under a numbered name, not the item's own OUTPUT name. The
        // counter moves on here, after use, so the rows expect -3 and then -4.
        EXPECT_EQ(o.Filename, "/nonexistent/merge/Merge_Temp1-" + std::to_string(counter++) + ".mp4");
    }
    // Both parts are recorded in the run, along with the frame width they share.
    EXPECT_EQ(run.ListBox_merge.size(), 2u);
    EXPECT_EQ(run.MergeFrameWidth, 1920);
}

// A vertical or 4:5 profile's frame keeps the source's aspect inside it
// (scaled to fit, with bars); a source of the frame's own aspect just
// scales. An aspect caption of another language is the source's aspect,
// never an -aspect value.
TEST_F(OutputGeometryGolden, ProfileFramesKeepTheSourceAspect) {
    // In the first two rows a 16:9 picture 1080 wide is 607.5 high, taken as 608. The bars above
    // it are (1920 - 608) / 2 = 656 and (1350 - 608) / 2 = 371. The third source is already 9:16
    // and needs no bars.
    struct Row {
        int sw, sh, w, h;
        const char* zoom;
        const char* has;
    } rows[] = {
        {1280, 720, 1080, 1920, "9:16", " -vf scale=1080:608,pad=1080:1920:0:656:black"},
        {1280, 720, 1080, 1350, "4:5", " -vf scale=1080:608,pad=1080:1350:0:371:black"},
        {720, 1280, 1080, 1920, "9:16", " -s 1080x1920 "},
    };
    for (const Row& r : rows) {
        auto it = SourceItem();
        it->S_WIDTH = r.sw;
        it->S_HEIGHT = r.sh;
        it->s_AspectRatio = r.sw > r.sh ? "16:9" : "9:16";
        it->Width = r.w;
        it->Height = r.h;
        it->AspectRatio = r.zoom;
        const std::string o = Build(*it).options;
        EXPECT_THAT(o, HasSubstr(r.has)) << r.zoom;
        // The size option must name the whole frame, bars included, not the 1080x608 picture
        // inside it.
        EXPECT_THAT(o, HasSubstr(" -s " + std::to_string(r.w) + "x" + std::to_string(r.h) + " ")) << r.zoom;
        EXPECT_THAT(o, HasSubstr(std::string("-aspect ") + r.zoom)) << r.zoom;
        if (r.sh > r.sw) EXPECT_THAT(o, Not(HasSubstr("pad="))) << r.zoom;
    }
    auto jp = SourceItem();
    jp->AspectRatio = "\xE3\x82\xAA\xE3\x83\xAA\xE3\x82\xB8\xE3\x83\x8A\xE3\x83\xAB"; // Japanese "Original"
    jp->Width = 640;
    jp->Height = 480;
    const std::string o = Build(*jp).options;
    // The first two bytes of the caption are enough to find a trace of it. The 640 x 480 box then
    // gets a 640x360 picture, following the source's 16:9.
    EXPECT_THAT(o, Not(HasSubstr("\xE3\x82")));
    EXPECT_THAT(o, HasSubstr(" -s 640x360 "));
}

// Each group of steps runs on its record alone: the codecs and rates give
// the encoder, size and extension; the geometry alone fits a prepared
// record into a profile's frame.
TEST_F(OutputGeometryGolden, GroupsRunOnTheirRecordAlone) {
    auto it = SourceItem();
    TOutputBuild s(*it, dialog, texts, run);
    BuildCodecsAndRates(s);
    EXPECT_EQ(s.VideoCodec, "libx264");
    EXPECT_EQ(s.Size, "1280x720");
    EXPECT_EQ(s.Ext, ".mp4");
    EXPECT_EQ(s.OutWidth, 1280);
    EXPECT_THAT(s.Options.Options(), HasSubstr("-c:a aac"));
    // The first group decides the size but leaves it in Size; the -s option is written by the
    // geometry group, as the second record shows.
    EXPECT_THAT(s.Options.Options(), Not(HasSubstr("-s ")));

    auto frame = SourceItem();
    TOutputBuild g(*frame, dialog, texts, run);
    // These fields are filled in by hand in place of BuildCodecsAndRates, which normally runs
    // first and leaves the extension, codec and sizes for BuildGeometry to read.
    g.Ext = ".mp4";
    g.VideoCodec = "libx264";
    g.AspectChoice = "9:16";
    g.Aspect = "9:16";
    g.OutWidth = 1080;
    g.OutHeight = 1920;
    g.SourceWidth = 1280;
    g.SourceHeight = 720;
    BuildGeometry(g);
    EXPECT_EQ(g.Options.Filters(), "scale=1080:608,pad=1080:1920:0:656:black");
    EXPECT_THAT(g.Options.Options(), HasSubstr(" -s 1080x1920"));
    EXPECT_TRUE(run.GivenOutputNames.empty()) << "no output name before BuildOutputFile";
}

// Output names: unique against non-empty files and against the names given
// out in this run (two sources named alike from two folders).
TEST_F(OutputGeometryGolden, OutputNames) {
    const std::string dir = testsupport::MakeTempDir("cmdl_names");
    run.OutputFolder = dir;
    // The plain joining of folder and name relies on the folder text ending in a separator.
    std::ofstream(dir + "clip.mp4") << "x";
    std::ofstream(dir + "clip_1.mp4") << "x";
    std::ofstream(dir + "clip_2.mp4"); // empty: free
    auto a = SourceItem();
    EXPECT_EQ(Build(*a).Filename, dir + "clip_2.mp4");
    auto b = SourceItem();
    // Nothing has been written to clip_2.mp4, so on disk it still looks free. It is the run's list
    // of given names that moves this item on to clip_3.mp4.
    b->S_file = "/other/folder/clip.mp4";
    EXPECT_EQ(Build(*b).Filename, dir + "clip_3.mp4");

    auto c = SourceItem();
    c->ClipList.Add("a");
    c->ClipList.Add("b");
    c->ClipList.Add("c");
    // The index counts from 0 and the name from 1, so index 1 gives "Clip 2". The length is the
    // end less the start: 3500000 - 1000000 microseconds is 2.5 seconds.
    c->ClipListIndex = 1;
    c->Clip = true;
    c->StartTime = 1000000;
    c->EndTime = 3500000;
    const TOutputOptionsx co = Build(*c);
    EXPECT_EQ(co.Filename, dir + "clip_Clip 2.mp4");
    EXPECT_THAT(co.options, HasSubstr(" -t 2.5 "));

    auto ring = SourceItem();
    // A ringtone is written as .m4a, with the .m4r kept inside the name, and is limited to 40
    // seconds.
    ring->EXT = ".m4r";
    ring->OUTPUT = "tone";
    const TOutputOptionsx ro = Build(*ring);
    EXPECT_EQ(ro.Filename, dir + "tone.m4r.m4a");
    EXPECT_THAT(ro.options, HasSubstr(" -t 40 "));
    // A failed EXPECT does not end the test, so the folder is removed in that case as well.
    std::filesystem::remove_all(dir);
}

TEST_F(OutputGeometryGolden, StreamMaps) {
    auto it = SourceItem();
    it->Audio_list.Clear();
    it->Audio_lan_list.Clear();
    it->Audio_list.Add("Track 1 aac,1");
    it->Audio_list.Add("Track 2 ac3,2");
    // A track without a language gets its map but no language tag. The tag for "fr" must then
    // carry the second track's number, s:a:1, not the number of tags written so far.
    it->Audio_lan_list.Add("");
    it->Audio_lan_list.Add("fr");
    it->Audio_list_check = {true, true};
    EXPECT_THAT(Build(*it).options, HasSubstr("-map 0:0  -map 0:a:0 -map 0:a:1 -metadata:s:a:1 language=\"fra\" "));

    auto mkv = SourceItem();
    mkv->EXT = ".mkv";
    mkv->Sub_type = true;
    mkv->Subtitle_index = 0;
    mkv->Subtitle_list.Add("English mov_text,2");
    // The leading "* " marks a subtitle file outside the source. It has no stream in the input, so
    // although it is ticked, no map and no path may appear for it.
    mkv->Subtitle_list.Add("* /subs/extra.srt");
    mkv->Subtitle_lan_list.Add("de");
    mkv->Subtitle_lan_list.Add("");
    mkv->Subtitle_list_check = {true, true};
    // Matroska cannot hold MP4's timed text as it is, so the track is converted to ass instead of
    // copied.
    mkv->s_SubtitleEncoder = "Timed Text";
    const std::string o = Build(*mkv).options;
    EXPECT_THAT(o, HasSubstr("-map 0:0 -c:s ass  -map 0:s:0 -metadata:s:s:0 language=\"deu\""));
    EXPECT_THAT(o, Not(HasSubstr("0:s:1")));
    EXPECT_THAT(o, Not(HasSubstr("extra")));
}

TEST_F(OutputGeometryGolden, BurningSubtitlesIn) {
    auto pic = SourceItem();
    pic->Subtitle_index = 0;
    // DVD subtitles are pictures, not text, so they are laid over the video as stream [0:3]. That
    // needs a filter graph with two inputs, which -vf cannot express. The flip and the turn join
    // the same graph through the labels yy0 and yy1, and the result is mapped as [v].
    pic->Subtitle_list.Add("English dvd_subtitle,3");
    pic->Subtitle_lan_list.Add("en");
    pic->Subtitle_list_check = {true};
    pic->hflip = true;
    pic->cw90 = 90;
    run.SubtitleFilterBurn = true;
    const std::string p = Build(*pic).options;
    EXPECT_THAT(p, HasSubstr("-filter_complex \"[0:v]hflip[yy0];[yy0]transpose=1[yy1];[yy1][0:3]overlay=0:H-h[v]\" "
                             "-map \"[v]\""));
    EXPECT_THAT(p, Not(HasSubstr("-vf")));
    EXPECT_FALSE(pic->subtext_on);

    auto ext = SourceItem();
    ext->Subtitle_index = 0;
    // The name holds a comma, a space, brackets and a quote, so it needs the filter escaping and
    // then the argument quoting. SplitArgs takes off only the quoting, which must leave the
    // escaped filter text whole.
    ext->Subtitle_list.Add("* /subs/Movie, The [it's].srt");
    ext->Subtitle_lan_list.Add("");
    ext->Subtitle_list_check = {true};
    ext->vflip = true;
    const std::string e = Build(*ext).options;
    const std::string expected = "vflip,subtitles=" + FilterPathArgument("/subs/Movie, The [it's].srt");
    EXPECT_THAT(e, HasSubstr(" -vf " + QuoteArg(expected)));
    EXPECT_EQ(SplitArgs(e).back(), expected);
    EXPECT_FALSE(ext->subtext_on);

    auto own = SourceItem();
    own->Subtitle_index = 1;
    own->Subtitle_list.Add("English subrip,2");
    own->Subtitle_list.Add("French subrip,3");
    own->Subtitle_lan_list.Add("en");
    own->Subtitle_lan_list.Add("fr");
    own->Subtitle_list_check = {false, true};
    // Text subtitles from the source itself are burned in from an .ass file in the subtitle
    // folder; its name, 11_1, matches this task index and Subtitle_index.
    run.TaskIndex = 11;
    const std::string so = Build(*own).options;
    EXPECT_THAT(so, HasSubstr(" -vf subtitles=/nonexistent/subs/11_1.ass"));
    // The picture is mapped once.
    EXPECT_EQ(so.find("-map 0:0 "), so.rfind("-map 0:0 "));
}

TEST_F(OutputGeometryGolden, DeinterlaceIsYadifInTheChain) {
    auto it = SourceItem();
    it->hflip = true;
    dialog.DeinterlaceText = "On";
    const std::string o = Build(*it).options;
    // yadif goes to the front of the chain, so the fields are joined before any other filter
    // changes the picture.
    EXPECT_THAT(o, HasSubstr(" -vf yadif,hflip"));
    EXPECT_THAT(o, Not(HasSubstr("-deinterlace")));
    auto part = SourceItem();
    // The dialog still says "On", but an item with Merge_sub set is built without the
    // deinterlacer.
    part->Merge_sub = true;
    EXPECT_THAT(Build(*part).options, Not(HasSubstr("yadif")));
}

TEST_F(OutputGeometryGolden, MetadataConcatAndEnd) {
    auto it = SourceItem();
    it->Metadata = "-metadata title=\"Live -r 2019\"";
    const std::string o = Build(*it).options;
    EXPECT_THAT(o, HasSubstr(" -metadata title=\"Live -r 2019\" -write_id3v1 1 -id3v2_version 3"));
    const std::vector<std::string> args = SplitArgs(o);
    // The quotes are gone and the title is a single argument, so "-r 2019" cannot be read as a
    // frame rate.
    EXPECT_NE(std::find(args.begin(), args.end(), "title=Live -r 2019"), args.end());

    auto cat = SourceItem();
    cat->S_file = "/tmp/Merge list.txt";
    cat->EXT = ".mkv";
    cat->s_SubtitleEncoder = "";
    // Joining a list copies the streams, so the whole text is these two options, with no size,
    // rate or map. With no leading space, the text must match exactly.
    EXPECT_EQ(Build(*cat).options, "-c copy -c:s copy");
    EXPECT_FALSE(run.PreviewBitmap);

    auto done = SourceItem();
    // A finished item is refused, and the caller's record keeps what it held before the call.
    done->State = "Done";
    TOutputOptionsx untouched;
    untouched.options = "kept";
    EXPECT_FALSE(GetOutputOptionsx(*done, dialog, texts, run, untouched));
    EXPECT_EQ(untouched.options, "kept");
}

// The task text keeps every file name one argument.
TEST(TaskCommandLineText, QuotesFileNames) {
    TInputOptionsx in;
    // The names hold quotes, a backslash, a semicolon, $( ) and, in the output name, a line break.
    // Splitting the joined text again must return each name unchanged and as one argument.
    in.Filename = "/m/-a \"b\" \\\"; $(rm -rf x).mp4";
    in.options = " -ss 1";
    TOutputOptionsx out;
    out.Filename = "/o/new\nline's [x].mp4";
    out.options = " -c:v mpeg4";
    const std::vector<std::string> args = SplitArgs(TaskCommandLine(in, out));
    // The order carries meaning: ffmpeg applies options to the next file named, so the input
    // options stand before -i and the output options before the output name.
    const std::vector<std::string> expected = {"-ss", "1", "-i", in.Filename, "-c:v", "mpeg4", "-y", out.Filename};
    EXPECT_EQ(args, expected);
}
