// Merge planning: the rates read from part options, the join size, the
// console decision, the common rates, concat lists, the copy test and the
// planning of whole merged rows with the real option builder (tasks, task
// map, silent tracks, per-row plans).
#include "converter/core/ConversionRun.h"
#include "converter/core/MergePlan.h"
#include "converter/core/MergeStep.h"
#include "engine/MyUtils.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "shell/model/MyType.h"
#include "tests/converter/TaskItemBuilders.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/FileText.h"
#include "tests/support/MediaFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

using namespace converter;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using testsupport::FileText;

// A part as the add path makes it: H.264/AAC, 25 fps, rates as the source.
std::unique_ptr<TDVDItem> Part(const std::string& file, int w, int h, bool audio = true) {
    // Each call gives a part alike in all but name, size and sound, so two parts of the same size
    // pass the copy test until a case changes one of them. Without sound, the audio rates, encoder
    // text and stream count are all zero or empty together, which keeps the part consistent for
    // the planner.
    auto it = std::make_unique<TDVDItem>();
    InitAddedFileItem(*it);
    it->S_file = file;
    it->S_EXT = "MP4";
    it->OUTPUT = "part";
    it->PROFILE = "MP4";
    it->S_WIDTH = w;
    it->S_HEIGHT = h;
    it->s_Video_Bitrate = 2000000;
    it->s_Frame_Rate = 25;
    it->s_Sample_Rate = audio ? 44100 : 0;
    it->s_Audio_Bitrate = audio ? 128000 : 0;
    it->s_Channels = audio ? 2 : 0;
    it->s_AspectRatio = "1.77777777777778";
    it->s_AudioEncoder = audio ? "aac" : "";
    it->s_VideoEncoder = "h264";
    it->BitRate_Mode = "VBR";
    it->VideoStreamCount = 1;
    it->AudioStreamCount = audio ? 1 : 0;
    // Times are in microseconds, so this is a 3 second part. The expected length of the silent
    // track, "5", follows from it: 3 seconds plus two.
    it->FDuration = 3000000;
    it->EndTime = it->FDuration;
    if (audio) {
        // The text, the language and the check mark are parallel entries for the one track that
        // Audio_index 0 picks. The silent branch leaves the lists empty and sets the index to -1,
        // so no entry is addressed.
        it->Audio_index = 0;
        it->Audio_list.Add("English aac,1");
        it->Audio_lan_list.Add("en");
        it->Audio_list_check = {true};
    } else {
        it->Audio_index = -1;
    }
    it->ico = std::make_unique<plat::TBitmap>(170, 112);
    // The output container, apart from the source type in S_EXT. AddRow hands it on to the row,
    // which is why planned names end in .mkv though the sources are .mp4.
    it->EXT = ".mkv";
    convtest::LeaveOutputAutomatic(*it);
    it->AudioEncoder = "";
    it->VideoEncoder = "";
    return it;
}

// The row's output values that a planning must leave as they were.
std::string RowValues(const TDVDItem& AItem) {
    // The values go into one string, so a single comparison covers them all and a mismatch prints
    // the whole state before and after.
    return std::to_string(AItem.Width) + "x" + std::to_string(AItem.Height) + " " +
           std::to_string(AItem.Video_Bitrate) + " b/s " + std::to_string(AItem.Frame_Rate) + " fps " +
           AItem.VideoEncoder + ", sound " + std::to_string(AItem.Audio_Bitrate) + " b/s " + AItem.AudioEncoder +
           (AItem.subtext_on ? ", cues drawn" : "");
}

// A merged row of the parts, as the merge window makes it.
int AddRow(TDVDItemList& list, std::vector<std::unique_ptr<TDVDItem>> parts, int mergeIndex, const std::string& name) {
    // The parts enter the list first and the row after them; then the parts move under the row.
    // The tests reach them through the row's MergeItem from then on.
    auto row = std::make_unique<TDVDItem>();
    InitAddedFileItem(*row);
    row->Merge = true;
    row->Merge_index = mergeIndex;
    row->S_file = name;
    row->OUTPUT = name;
    row->PROFILE = "MKV";
    // Read before the loop below moves the parts out, and only valid with at least one part, since
    // front() of an empty vector is undefined.
    row->EXT = parts.front()->EXT;
    // -1 in the size and the rates means nothing is asked for. Any real value here counts as a
    // request, and the copy table shows that a video rate alone turns a copy merge into a
    // conversion.
    row->Width = -1;
    row->Height = -1;
    row->Video_Bitrate = -1;
    row->Frame_Rate = -1;
    row->Sample_Rate = -1;
    row->Audio_Bitrate = -1;
    std::vector<int> idx;
    for (auto& p : parts)
        idx.push_back(list.Add(std::move(p)));
    // Kept because the next line empties the unique_ptr; the list owns the row from there on and
    // this pointer only observes it.
    TDVDItem* r = row.get();
    list.Add(std::move(row));
    list.MoveIntoMergedRow(*r, idx);
    // Asked for last: moving the parts out of the top level can shift the row, so an index taken
    // when the row was added could be stale.
    return list.IndexOf(r);
}

// Pins how option text becomes numbers: the bit rates come out in thousands with the "k" dropped,
// and an option that is missing or has no number gives 0. When an option is repeated the first one
// counts, so "-b:v 100k -b:v 300k" reads as 100.
TEST(MergeRatesReading, OptionTable) {
    struct Row {
        const char* text;
        int64_t v, a;
        int ac, ar;
        double r;
    } rows[] = {
        {"-b:v 2500k -b:a 192k -ac 2 -ar 48000 -r 29.97", 2500, 192, 2, 48000, 29.97},
        {" -c:v libx264 -b:a 128k", 0, 128, 0, 0, 0},
        {"-b:v abc -ar x -r 25", 0, 0, 0, 0, 25},
        // A title that looks like options is a value, not an option.
        {"-metadata \"title=-b:v 9000k\" -b:v 700k", 700, 0, 0, 0, 0},
        {"-b:v 100k -b:v 300k", 100, 0, 0, 0, 0},
        {"", 0, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        const MergeRates m = Get5vluae_xp(r.text);
        EXPECT_EQ(m.VideoBitrate, r.v) << r.text;
        EXPECT_EQ(m.AudioBitrate, r.a) << r.text;
        EXPECT_EQ(m.Channels, r.ac) << r.text;
        EXPECT_EQ(m.SampleRate, r.ar) << r.text;
        EXPECT_DOUBLE_EQ(m.FrameRate, r.r) << r.text;
    }
}

// The height is the mean of the two heights and the width follows the large frame's shape:
// 1920x1080 with 720 gives (1080 + 720) / 2 = 900, then 1920 x 900 / 1080 = 1600. Both results are
// brought to even numbers, and all zeros must come through without a division by zero.
TEST(MergeJoinSize, MeanHeightWidthScaledEven) {
    struct Row {
        int lw, lh, sh, w, h;
    } rows[] = {
        {1920, 1080, 720, 1600, 900},
        {1280, 720, 720, 1280, 720},
        {1280, 722, 361, 960, 542}, // 541.5 -> 542 (even); 960.88 -> 961 -> 960
        {100, 100, 1, 50, 50},      // 50.5 -> 50
        {100, 100, 3, 52, 52},      // 51.5 -> 52
        {0, 0, 0, 0, 0},            // no picture
    };
    for (const Row& r : rows) {
        const TJoinSize s = shell::MergeFrameSize(r.lw, r.lh, r.sh);
        EXPECT_EQ(s.Width, r.w) << r.lw << "x" << r.lh << "/" << r.sh;
        EXPECT_EQ(s.Height, r.h) << r.lw << "x" << r.lh << "/" << r.sh;
    }
}

// With the size button down the edits count, and each side falls back alone: "abc" by 360 gives
// 1600x360. With it up the edits are ignored and the caption is split at the "*", so "x*480" also
// gives 1600x480. A caption equal to either automatic text leaves the computed size.
TEST(MergeJoinSize, DialogOverrides) {
    const TJoinSize computed{1600, 900};
    struct Row {
        bool down;
        const char* w;
        const char* h;
        const char* caption;
        int ew, eh;
    } rows[] = {
        {true, "640", "360", "Auto", 640, 360},   {true, "abc", "360", "Auto", 1600, 360},
        {false, "640", "360", "Auto", 1600, 900}, {false, "", "", "Auto 2", 1600, 900},
        {false, "", "", "854*480", 854, 480},     {false, "", "", "x*480", 1600, 480},
    };
    for (const Row& r : rows) {
        // A new state per case, so no edit or caption of an earlier row carries over.
        TSetDialogState d;
        d.Down[ssSize] = r.down;
        d.Edit[seWidth] = r.w;
        d.Edit[seHeight] = r.h;
        d.Caption[sbSize] = r.caption;
        const TJoinSize s = DialogJoinSize(computed, d, "Auto", "Auto 2");
        EXPECT_EQ(s.Width, r.ew) << r.caption << r.w;
        EXPECT_EQ(s.Height, r.eh) << r.caption << r.h;
    }
}

// Both conditions must hold: a frame beyond 1920x1080, where 1088 lines already count, and an
// H.264 or HEVC encoder name in either letter case. "Auto" does not count as such an encoder, even
// at 2560x1440.
TEST(MergeConsoleChoice, LargeFramesWithH26xEncoders) {
    struct Row {
        int w, h;
        const char* enc;
        bool console;
    } rows[] = {
        {1920, 1088, "libx264", true}, {1920, 1080, "libx264", false}, {3840, 2160, "HEVC_NVENC", true},
        {3840, 2160, "mpeg4", false},  {2560, 1440, "H264", true},     {2560, 1440, "Auto", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(NeedsConsoleMerge(r.w, r.h, r.enc), r.console) << r.w << "x" << r.h << " " << r.enc;
}

// The video rate is averaged, (2000 + 3000) / 2 = 2500, while the other values take the largest.
// Channels and sample rate are then capped: 6 channels become 2 and 96000 Hz becomes 48000.
TEST(MergeTargetRates, AverageVideoLargestRest) {
    TMergeRateSums s;
    s.Add(Get5vluae_xp("-b:v 2000k -b:a 128k -ac 2 -ar 44100 -r 25"));
    s.Add(Get5vluae_xp("-b:v 3000k -b:a 192k -ac 6 -ar 96000 -r 29.97"));
    EXPECT_EQ(MergeTargetOptionsText(s), "-b:v 2500k -b:a 192k -ac 2 -ar 48000 -r 29.97 ");

    // No part names a bit rate, so the fallbacks 1000k and 128k appear. Values under the caps stay
    // as they are, and without a known frame rate no "-r" is written.
    TMergeRateSums none;
    none.Add(Get5vluae_xp("-c:v libx264 -ac 1 -ar 22050"));
    EXPECT_EQ(MergeTargetOptionsText(none), "-b:v 1000k -b:a 128k -ac 1 -ar 22050 ");

    // 64-bit sum, remainder dropped.
    TMergeRateSums big;
    // Each rate alone is past 2147483647, the largest 32-bit signed value. The sum 6000000001
    // halves to 3000000000.5 and must come out as 3000000000.
    big.Add(Get5vluae_xp("-b:v 3000000000k -ac 2 -ar 48000"));
    big.Add(Get5vluae_xp("-b:v 3000000001k -ac 2 -ar 48000"));
    EXPECT_THAT(MergeTargetOptionsText(big), HasSubstr("-b:v 3000000000k "));
}

// Inside single quotes an apostrophe cannot be escaped directly, so the quote is closed, an
// escaped apostrophe written and the quote opened again: a'b becomes a'\''b.
TEST(MergeConcatList, EscapedLinesAndRefusedBreaks) {
    EXPECT_EQ(ConcatListText({"/tmp/a'b/x.mp4", "/tmp/y z.mp4"}),
              "file '/tmp/a'\\''b/x.mp4'\r\nfile '/tmp/y z.mp4'\r\n");
    // A line break in a name would end its line and let the rest be read as another "file" entry,
    // so the whole list is refused with an exception. A lone carriage return is refused too.
    EXPECT_THROW(ConcatListText({"/tmp/ok.mp4", "/tmp/evil\nfile '/etc/passwd'.mp4"}), plat::Exception);
    EXPECT_THROW(ConcatListText({"/tmp/evil\r.mp4"}), plat::Exception);
}

// The concat demuxer reads our list of a file whose folder holds an
// apostrophe (a real run of the tool).
TEST(MergeConcatList, ToolReadsEscapedApostrophe) {
    // The apostrophe sits in the folder's name, so the two list entries below depend on the
    // escaping, while the command line relies on QuoteArg for the same character.
    const std::string dir = testsupport::MakeTempDir("concat") + "it's here/";
    std::filesystem::create_directories(dir);
    const std::string a = dir + "a.mkv";
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=1 "
                                      "-c:v mpeg4 " +
                                      QuoteArg(a)),
              0);
    const std::string list = dir + "list.txt";
    {
        std::ofstream f(list, std::ios::binary);
        f << ConcatListText({a, a});
    }
    const std::string joined = dir + "joined.mkv";
    std::string out;
    // "-safe 0" is needed because the list holds absolute paths, which the concat demuxer rejects
    // by default. The error stream is folded into the output so that a failure shows the tool's
    // own message.
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -v error -y -f concat -safe 0 -i " + QuoteArg(list) + " -c copy " +
                                          QuoteArg(joined) + " 2>&1",
                                      &out),
              0)
        << out;
    ASSERT_EQ(
        testsupport::RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " + QuoteArg(joined), &out),
        0)
        << out;
    // One second listed twice gives about 2 seconds; the margin allows for container timing. A
    // list whose second entry was lost would give about 1 and fail.
    EXPECT_NEAR(std::stod(out), 2.0, 0.25);
}

// Asks the copy decision on its own, with fixed texts for the automatic caption and the default
// encoder, so neither a planning nor the FFmpeg libraries are needed.
class MergeCopyTest : public ::testing::Test {
protected:
    // Stands in for the real container check and refuses a single pair, wmv2 in .mp4. Any other
    // refusal in the table therefore comes from the decision itself.
    static bool Holds(const std::string& ext, const std::string& codec) { return !(ext == ".mp4" && codec == "wmv2"); }
    // The facts are gathered anew at each call, so a case must change its row and parts before
    // asking.
    bool Copy(TDVDItem& row) { return IsCopyMerge(row, MergeFactsOf(row), "Auto", "libx264", &MergeCopyTest::Holds); }
    TDVDItemList list;
};

// Each case starts from two alike 1280x720 parts and makes one change, so the outcome can be laid
// to that change. The first entry makes none and shows that the starting point is a copy.
TEST_F(MergeCopyTest, Table) {
    struct Row {
        const char* what;
        std::function<void(TDVDItem& row, TDVDItem& a, TDVDItem& b)> change;
        bool copy;
    } rows[] = {
        {"alike", [](TDVDItem&, TDVDItem&, TDVDItem&) {}, true},
        {"frame rates 1 apart", [](TDVDItem&, TDVDItem&, TDVDItem& b) { b.s_Frame_Rate = 26; }, true},
        {"frame rates 2 apart", [](TDVDItem&, TDVDItem&, TDVDItem& b) { b.s_Frame_Rate = 27; }, false},
        {"a frame rate that is no number", [](TDVDItem&, TDVDItem&, TDVDItem& b) { b.s_Frame_Rate = NAN; }, false},
        {"a frame rate beyond every integer", [](TDVDItem&, TDVDItem&, TDVDItem& b) { b.s_Frame_Rate = 1e300; }, false},
        {"other size", [](TDVDItem&, TDVDItem&, TDVDItem& b) { b.S_HEIGHT = 718; }, false},
        {"other codec", [](TDVDItem&, TDVDItem&, TDVDItem& b) { b.s_VideoEncoder = "mpeg4"; }, false},
        {"other bit-rate mode", [](TDVDItem&, TDVDItem&, TDVDItem& b) { b.BitRate_Mode = "CBR"; }, false},
        {"other source type", [](TDVDItem&, TDVDItem&, TDVDItem& b) { b.S_EXT = "MOV"; }, false},
        {"a part without picture",
         [](TDVDItem&, TDVDItem&, TDVDItem& b) {
             // Only one part loses its picture; the other still has 1280x720.
             b.S_WIDTH = 0;
             b.S_HEIGHT = 0;
         },
         false},
        {"a rate asked", [](TDVDItem& r, TDVDItem&, TDVDItem&) { r.Video_Bitrate = 1000000; }, false},
        {"another size asked",
         [](TDVDItem& r, TDVDItem&, TDVDItem&) {
             r.Width = 640;
             r.Height = 360;
         },
         false},
        {"the parts' size asked",
         [](TDVDItem& r, TDVDItem&, TDVDItem&) {
             // Asking for the size the parts already have changes no pixel, so the copy stands;
             // the case above asks for 640x360 and would need scaling.
             r.Width = 1280;
             r.Height = 720;
         },
         true},
        {"the parts' encoder asked", [](TDVDItem& r, TDVDItem&, TDVDItem&) { r.VideoEncoder = "H264"; }, true},
        {"another encoder asked", [](TDVDItem& r, TDVDItem&, TDVDItem&) { r.VideoEncoder = "mpeg4"; }, false},
        {"codecs MP4 cannot hold",
         [](TDVDItem& r, TDVDItem& a, TDVDItem& b) {
             // Both parts get the same codec, so they still match each other and only the
             // container's refusal can decide.
             r.EXT = ".mp4";
             a.s_VideoEncoder = b.s_VideoEncoder = "wmv2";
         },
         false},
        {"the container's default codec missing", [](TDVDItem& r, TDVDItem&, TDVDItem&) { r.EXT = ".avi"; }, false},
        // Edits made on decoded frames: a copy would drop them.
        {"a part trimmed",
         [](TDVDItem&, TDVDItem&, TDVDItem& b) {
             // The part lasts 3 seconds and is made to end after 1.
             b.Clip = true;
             b.EndTime = 1000000;
         },
         false},
        {"a part starting later", [](TDVDItem&, TDVDItem& a, TDVDItem&) { a.StartTime = 500000; }, false},
        {"a part with an effect", [](TDVDItem&, TDVDItem&, TDVDItem& b) { b.Effect = true; }, false},
        {"a part cropped", [](TDVDItem&, TDVDItem& a, TDVDItem&) { a.Crop = true; }, false},
        {"a part mirrored", [](TDVDItem&, TDVDItem&, TDVDItem& b) { b.hflip = true; }, false},
        {"a part turned", [](TDVDItem&, TDVDItem&, TDVDItem& b) { b.cw90 = 90; }, false},
        {"a part with drawn subtitles",
         [](TDVDItem&, TDVDItem&, TDVDItem& b) {
             // Drawn subtitles become part of the picture, which needs decoded frames. The next
             // case differs only in Sub_type: as separate streams they leave the picture alone,
             // and the copy stands.
             b.Subtitle_index = 0;
             b.Sub_type = false;
         },
         false},
        {"a part with subtitles as streams",
         [](TDVDItem&, TDVDItem&, TDVDItem& b) {
             b.Subtitle_index = 0;
             b.Sub_type = true;
         },
         true},
        {"a part louder", [](TDVDItem&, TDVDItem& a, TDVDItem&) { a.Audio_Volume = 80; }, false},
        {"the row with an effect", [](TDVDItem& r, TDVDItem&, TDVDItem&) { r.Effect = true; }, false},
    };
    for (const Row& r : rows) {
        // A list of its own per case, so no change reaches the next one.
        TDVDItemList l;
        std::vector<std::unique_ptr<TDVDItem>> parts;
        parts.push_back(Part("/m/a.mp4", 1280, 720));
        parts.push_back(Part("/m/b.mp4", 1280, 720));
        const int i = AddRow(l, std::move(parts), 0, "joined");
        TDVDItem& row = *l[i];
        // The parts belong to the row by now, so the change gets them through MergeItem; the
        // unique_ptrs in the vector above are empty.
        r.change(row, *row.MergeItem[0], *row.MergeItem[1]);
        EXPECT_EQ(Copy(row), r.copy) << r.what;
    }
}

// The add path's codec texts are the decoder's descriptions: the container
// is asked with the names at their heads, so parts of one format into a
// container that holds it are copied.
TEST(MergeContainerCodecs, DecoderCodecTextsAskedByTheirNames) {
    // ContainerHoldsCodec is used for real below, so the libraries have to be loaded before it is
    // asked.
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    // The name is the text before the first bracket or space, in lower case. "DIVX" goes further
    // and maps to the codec name mpeg4, and an empty text stays empty.
    EXPECT_EQ(CodecShortName("h264(h.264 / avc / mpeg-4 avc / mpeg-4 part 10)"), "h264");
    EXPECT_EQ(CodecShortName("aac (lc) / none"), "aac");
    EXPECT_EQ(CodecShortName("HEVC"), "hevc");
    EXPECT_EQ(CodecShortName("DIVX"), "mpeg4");
    EXPECT_EQ(CodecShortName(""), "");
    // Video and audio are each put to the container: H.264 with wmav2 is refused in .mp4 because
    // of the sound alone.
    struct Row {
        const char* video;
        const char* audio;
        const char* ext;
        bool copy;
    } rows[] = {
        {"h264(h.264 / avc / mpeg-4 avc / mpeg-4 part 10)", "aac(aac (advanced audio coding))", ".mp4", true},
        {"h264(h.264 / avc / mpeg-4 avc / mpeg-4 part 10)", "aac(aac (advanced audio coding))", ".mkv", true},
        {"hevc(h.265 / hevc (high efficiency video coding))", "", ".mkv", true},
        {"wmv2(windows media video 8)", "wmav2(windows media audio 2)", ".mp4", false},
        {"h264(h.264 / avc / mpeg-4 avc / mpeg-4 part 10)", "wmav2(windows media audio 2)", ".mp4", false},
    };
    for (const Row& r : rows) {
        TDVDItemList l;
        std::vector<std::unique_ptr<TDVDItem>> parts;
        for (const char* f : {"/m/a.mp4", "/m/b.mp4"}) {
            // An empty audio text makes a part without sound, so in the HEVC case there is no
            // audio codec to ask about.
            auto p = Part(f, 320, 180, r.audio[0] != 0);
            p->s_VideoEncoder = r.video;
            p->s_AudioEncoder = r.audio;
            parts.push_back(std::move(p));
        }
        TDVDItem& row = *l[AddRow(l, std::move(parts), 0, "joined")];
        // Set after AddRow, which gave the row the first part's .mkv.
        row.EXT = r.ext;
        EXPECT_EQ(IsCopyMerge(row, MergeFactsOf(row), "Auto", "libx264", &ContainerHoldsCodec), r.copy)
            << r.video << " + " << r.audio << " into " << r.ext;
    }
}

TEST(MergeContainerCodecs, WhatTheMuxersTake) {
    // The answers come from the loaded FFmpeg libraries, so this fails early if they are not
    // there. An unknown or empty codec name must give a plain false.
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    EXPECT_TRUE(ContainerHoldsCodec(".mp4", "h264"));
    EXPECT_TRUE(ContainerHoldsCodec(".mkv", "hevc"));
    EXPECT_TRUE(ContainerHoldsCodec(".mov", "aac"));
    EXPECT_FALSE(ContainerHoldsCodec(".mp4", "wmv2"));
    EXPECT_FALSE(ContainerHoldsCodec(".mp4", "wmav2"));
    EXPECT_FALSE(ContainerHoldsCodec(".mp4", "no-such-codec"));
    EXPECT_FALSE(ContainerHoldsCodec(".mp4", ""));
}

// The planning of whole rows with the real option builder.
class MergePlanning : public ::testing::Test {
protected:
    // The option builder and ContainerHoldsCodec run for real in these tests, so the libraries are
    // loaded once for the whole suite.
    static void SetUpTestSuite() { ASSERT_TRUE(testsupport::LoadFFmpeg()); }
    void SetUp() override {
        // A global switch. TearDown turns it off again, so tests that run later in the same
        // process do not inherit it.
        MergeEnabled = true;
        dir = testsupport::MakeTempDir("mergeplan");
        run.Command.OutputFolder = dir + "out";
        run.Command.MergeFolder = dir + "merge";
        run.Command.ProcessorCount = 2;
        // Concat lists and the silent-track ledger are really written here, so the folder must
        // exist. The output folder is only used to form names.
        std::filesystem::create_directories(run.Command.MergeFolder);
        dialogState.DeinterlaceChoices = {"Off", "On"};
        dialogState.DeinterlaceText = "Off";
        dialogState.AudioEncoderChoices = {"Auto", "AAC"};
        dialogState.AudioEncoderText = "Auto";
        // Reads dialogState at the time of the call, so a test can change the dialog after SetUp
        // and the next planning sees it.
        host.BuildOutput = [this](TDVDItem& item, TOutputOptionsx& out) {
            ++builds;
            return GetOutputOptionsx(item, dialogState, texts, run.Command, out);
        };
        host.BuildInput = [](TDVDItem& item) { return GetInputOptionsx(item); };
        host.AddFile = [this](TDVDItem& item, const TInputOptionsx& in, const TOutputOptionsx& out,
                              const std::string& wav, int memo, int mergePart, int partIndex) {
            // The item's size, flag and cut are copied now because the planner sets them only for
            // the length of the call and puts them back afterwards; reading them through the
            // pointer later would show the restored values.
            calls.push_back(
                {&item, in, out, wav, memo, item.Width, item.Height, item.Merge, item.StartTime, item.EndTime});
            // The call is recorded before it is refused, so a refused task still counts in calls
            // but gets no TaskMap entry. With refuse = 0 the first call leaves a size of 1 and
            // matches; with -1 the sum is 0, which never matches.
            if (refuse >= 0 && int(calls.size()) == refuse + 1) return false;
            TTaskMapEntry e;
            e.ItemIndex = memo;
            e.MergePart = mergePart;
            e.PartIndex = partIndex;
            run.TaskMap.push_back(e);
            return true;
        };
        host.AddTaskItemIndex = [this](int i) { run.TaskItemIndexes.push_back(i); };
        host.DefaultVideoCodec = [](const std::string&) { return std::string("libx264"); };
        host.ContainerHolds = &ContainerHoldsCodec;
        // Only notes the file name and the length asked for; no file appears. The killed-run test
        // replaces it with one that writes.
        host.MakeSilence = [this](const std::string& f, const std::string& s) {
            silences.push_back({f, s});
            return true;
        };
        host.Dialog.Caption[sbVideoEncoder] = "Auto";
        host.Dialog.Caption[sbSize] = "Auto";
    }
    void TearDown() override { MergeEnabled = false; }
    // What the planner handed over for one task. The pointer serves to check identity, while the
    // values beside it are a snapshot from the moment of the call.
    struct Call {
        TDVDItem* item;
        TInputOptionsx in;
        TOutputOptionsx out;
        std::string wav;
        int memo;
        int width, height;
        bool merge;
        int64_t start, end; // the item's cut when its task was built
    };
    std::string dir;
    TRunState run;
    TOutputDialogState dialogState;
    TOptionTexts texts;
    TMergePlanHost host;
    std::vector<Call> calls;
    std::vector<std::pair<std::string, std::string>> silences;
    int builds = 0;
    // The zero-based number of the call to refuse, or -1 for none.
    int refuse = -1;
    TDVDItemList list;
};

// Follows the copy path: the sources are named in a concat list, the row itself becomes the only
// task, and that task reads the list in place of a media file.
TEST_F(MergePlanning, AlikePartsBecomeOneConcatCopyTask) {
    std::vector<std::unique_ptr<TDVDItem>> parts;
    parts.push_back(Part("/m/first's.mp4", 1280, 720));
    parts.push_back(Part("/m/second.mp4", 1280, 720));
    const int row = AddRow(list, std::move(parts), 0, "joined");
    PlanMergeItem(list, row, run, host);

    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].item, list[row]);
    EXPECT_EQ(calls[0].in.options, "-f concat -safe 0");
    EXPECT_EQ(calls[0].out.options, " -c copy");
    EXPECT_EQ(calls[0].memo, row);
    EXPECT_EQ(calls[0].out.Filename, run.Command.OutputFolder + "/joined.mkv");
    // The list is named by the row's index in the list, whereas part files and silent tracks are
    // named by Merge_index plus one.
    const std::string listFile = run.Command.MergeFolder + "/Merge_Temp" + std::to_string(row) + ".txt";
    EXPECT_EQ(calls[0].in.Filename, listFile);
    EXPECT_EQ(FileText(listFile), "file '/m/first'\\''s.mp4'\r\nfile '/m/second.mp4'\r\n");
    // The row keeps its own file and merge flag.
    EXPECT_EQ(list[row]->S_file, "joined");
    EXPECT_TRUE(list[row]->Merge);
    ASSERT_EQ(run.TaskMap.size(), 1u);
    EXPECT_EQ(run.TaskMap[0].ItemIndex, row);
    // 0 marks a task that makes the whole row; tasks that make a single part carry 1.
    EXPECT_EQ(run.TaskMap[0].MergePart, 0);
    EXPECT_EQ(run.TaskItemIndexes, std::vector<int>{row});
    EXPECT_TRUE(run.CopyMerge);
    // The one task already writes the joined file, so nothing is listed for a later join.
    EXPECT_TRUE(run.Command.ListBox_merge.empty());
    ASSERT_EQ(run.MergeGroups.size(), 1u);
    EXPECT_TRUE(run.MergeGroups[0].Copy);
}

// The copy task's options are built on the row itself: the next planning
// of the same row (the next Run, or a run built again) still finds it a
// copy merge, with the dialog's rates on or off.
TEST_F(MergePlanning, ACopyMergePlannedAgainStaysACopyMerge) {
    for (const bool dialogRate : {false, true}) {
        SCOPED_TRACE(dialogRate ? "the dialog's rates on" : "the dialog's rates off");
        // A rate counts as chosen in the dialog through both flags, so they are switched together.
        dialogState.VideoBitDown = dialogState.VideoBitEnabled = dialogRate;
        dialogState.AudioBitDown = dialogState.AudioBitEnabled = dialogRate;
        dialogState.VideoFpsDown = dialogState.VideoFpsEnabled = dialogRate;
        dialogState.BitText = "1500";
        dialogState.AudioBitText = "96";
        dialogState.FpsText = "30";
        TDVDItemList l;
        std::vector<std::unique_ptr<TDVDItem>> parts;
        parts.push_back(Part("/m/a.mp4", 1280, 720));
        parts.push_back(Part("/m/b.mp4", 1280, 720));
        const int row = AddRow(l, std::move(parts), 0, "joined");
        // Taken before the first planning and compared after both. If the builder's rates stayed
        // in the row, for example a video bit rate in place of -1, the second planning would take
        // them for a request and convert.
        const std::string before = RowValues(*l[row]);
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE("planning " + std::to_string(k + 1));
            calls.clear();
            // Assigned in place because the host's callbacks work on this same object. The
            // assignment also clears the folders, which have to be set again before planning.
            run = TRunState{};
            run.Command.OutputFolder = dir + "out";
            run.Command.MergeFolder = dir + "merge";
            PlanMergeItem(l, row, run, host);
            ASSERT_EQ(run.MergeGroups.size(), 1u);
            EXPECT_TRUE(run.MergeGroups[0].Copy);
            EXPECT_EQ(calls.size(), 1u);
            EXPECT_EQ(RowValues(*l[row]), before);
        }
    }
}

// Follows the conversion path: the parts differ in size and sound, so each becomes its own task
// with common values, and the group's plan holds what the later join needs.
TEST_F(MergePlanning, UnlikePartsAreConvertedToPartsWithCommonValues) {
    std::vector<std::unique_ptr<TDVDItem>> parts;
    parts.push_back(Part("/m/a.mp4", 1280, 720));
    parts.push_back(Part("/m/b.mp4", 1920, 1080, /*audio=*/false));
    parts[1]->Frame_Rate = 30; // this part asks for 30 fps
    const int row = AddRow(list, std::move(parts), 4, "joined");
    PlanMergeItem(list, row, run, host);

    // The mean of 1080 and 720 is 900, and 1920 x 900 / 1080 = 1600.
    EXPECT_EQ(run.JoinWidth, 1600);
    EXPECT_EQ(run.JoinHeight, 900);
    ASSERT_EQ(calls.size(), 2u);
    for (int j = 0; j < 2; ++j) {
        EXPECT_EQ(calls[j].item, list[row]->MergeItem[j].get());
        EXPECT_EQ(calls[j].memo, row); // the Memo1 line begins with the row's index
        EXPECT_TRUE(calls[j].merge);
        // Built with the target size, which the part does not keep.
        EXPECT_EQ(calls[j].width, 1600);
        EXPECT_EQ(calls[j].height, 900);
        // Width and the merge flag are lent to the part for the build only. If they stayed, a
        // later planning would find a size the user never asked for.
        EXPECT_EQ(list[row]->MergeItem[j]->Width, -1);
        EXPECT_FALSE(list[row]->MergeItem[j]->Merge);
        // The 5 is Merge_index 4 plus one, and the last number is the part's place in the row.
        EXPECT_EQ(calls[j].out.Filename, run.Command.MergeFolder + "/Merge_Temp5-" + std::to_string(j) + ".mkv");
        ASSERT_EQ(run.TaskMap[j].ItemIndex, row);
        EXPECT_EQ(run.TaskMap[j].MergePart, 1);
        EXPECT_EQ(run.TaskMap[j].PartIndex, j);
    }
    // The part without sound gets a silent track two seconds longer.
    EXPECT_EQ(calls[0].wav, "");
    // Only the part without sound needs one; its name carries the same group and part numbers as
    // the part file.
    ASSERT_EQ(silences.size(), 1u);
    EXPECT_EQ(silences[0].first, run.Command.MergeFolder + "/temp5-1.wav");
    EXPECT_EQ(silences[0].second, "5");
    EXPECT_EQ(calls[1].wav, silences[0].first);
    EXPECT_EQ(run.SilentTracks, std::vector<std::string>{silences[0].first});
    // The part ends with its picture, not with the longer track.
    EXPECT_THAT(calls[1].out.options, HasSubstr("-shortest"));
    EXPECT_THAT(calls[0].out.options, Not(HasSubstr("-shortest")));
    // The rates the parts' options ask for, in common; the largest frame rate.
    EXPECT_THAT(run.MergeTargetOptions, HasSubstr("-r 30 "));
    EXPECT_THAT(run.MergeTargetOptions, HasSubstr("-b:a "));
    // Reading the rates gave out no name and listed no part.
    EXPECT_EQ(run.Command.ListBox_merge, (std::vector<std::string>{calls[0].out.Filename, calls[1].out.Filename}));
    // Two tasks, but the row is entered once.
    EXPECT_EQ(run.TaskItemIndexes, std::vector<int>{row});
    ASSERT_EQ(run.MergeGroups.size(), 1u);
    const TMergeGroupPlan& p = run.MergeGroups[0];
    EXPECT_FALSE(p.Copy);
    EXPECT_EQ(p.Group, 5);
    EXPECT_EQ(p.Parts, run.Command.ListBox_merge);
    EXPECT_EQ(p.Ext, ".mkv");
    EXPECT_EQ(p.OutputName, "joined");
    // The join's options are the group's: the last part has no sound of
    // its own ("-an"), the join keeps the sound of the first.
    EXPECT_THAT(calls[1].out.options, HasSubstr("-an"));
    // The first part's options, since they carry both the picture and a sound encoder. Taking the
    // last part's would bring in "-an" and drop the sound from the joined file.
    EXPECT_EQ(p.OutputOptions, calls[0].out.options);
    EXPECT_THAT(p.OutputOptions, Not(HasSubstr("-an")));
}

// A member cut into two clips gives a part per clip, in clip order, each
// built with its clip's bounds (a cut from the start made 100 us, as the
// plain items' clips are); the member keeps its own bounds afterwards and
// the plain member after it is the third part. Both clipped parts are
// re-encoded: a copy would join the whole file.
TEST_F(MergePlanning, AMemberCutIntoClipsGivesAPartPerClip) {
    std::vector<std::unique_ptr<TDVDItem>> parts;
    parts.push_back(Part("/m/a.mp4", 1280, 720));
    parts.push_back(Part("/m/b.mp4", 1280, 720));
    // 30 seconds, so both clips lie inside the member.
    parts[0]->FDuration = parts[0]->EndTime = 30000000;
    // Each entry is "start,end" in microseconds: the first 3 seconds, then seconds 10 to 12.
    parts[0]->ClipList.Add("0,3000000");
    parts[0]->ClipList.Add("10000000,12000000");
    const int row = AddRow(list, std::move(parts), 0, "joined");
    PlanMergeItem(list, row, run, host);

    EXPECT_FALSE(run.CopyMerge) << "alike parts, but one is cut";
    ASSERT_EQ(calls.size(), 3u);
    const TDVDItem* a = list[row]->MergeItem[0].get();
    // Both clips are built on the same member, one after the other, so its bounds are changed and
    // put back around each task.
    EXPECT_EQ(calls[0].item, a);
    EXPECT_EQ(calls[1].item, a);
    EXPECT_EQ(calls[2].item, list[row]->MergeItem[1].get());
    EXPECT_EQ(calls[0].start, 100);
    EXPECT_EQ(calls[0].end, 3000000);
    EXPECT_EQ(calls[1].start, 10000000);
    EXPECT_EQ(calls[1].end, 12000000);
    EXPECT_EQ(a->StartTime, 0);
    EXPECT_EQ(a->EndTime, 30000000);
    ASSERT_EQ(run.TaskMap.size(), 3u);
    // PartIndex names the member, not the clip, so two tasks share 0 here and it cannot be used to
    // number the part files.
    EXPECT_EQ(run.TaskMap[1].PartIndex, 0) << "a clip's task finds its member";
    EXPECT_EQ(run.TaskMap[2].PartIndex, 1);
    // Three part files, three parts to join, in order.
    ASSERT_EQ(run.MergeGroups.size(), 1u);
    EXPECT_EQ(run.MergeGroups[0].Parts.size(), 3u);
    EXPECT_EQ(run.MergeGroups[0].Parts, run.Command.ListBox_merge);
}

// The join's options come from the whole group, whichever part is last.
TEST(MergeGroupOptions, TheGroupDecidesTheJoinsStreams) {
    // The two flags of a part tell whether its file has a picture and whether it has sound, a
    // silent track included. That is why options with "-an" can stand beside a true sound flag.
    struct Case {
        const char* Name;
        std::vector<TPartOutput> Parts;
        std::string Want;
    };
    // A part whose options encode both picture and sound is taken wherever it stands. Without one,
    // the first part's options serve, minus a "-an" or "-vn" the group contradicts: in the last
    // case the group has a picture, so " -vn -c:a aac" becomes " -c:a aac".
    const Case cases[] = {
        {"no parts", {}, ""},
        {"last part silent",
         {{" -c:v libx264 -c:a aac", true, true}, {" -c:v libx264 -an", true, true}},
         " -c:v libx264 -c:a aac"},
        {"first part silent",
         {{" -c:v libx264 -an", true, true}, {" -c:v libx264 -c:a aac", true, true}},
         " -c:v libx264 -c:a aac"},
        {"silent tracks only", {{" -c:v libx264 -an", true, true}, {" -c:v mpeg4 -an", true, true}}, " -c:v libx264"},
        {"no sound anywhere",
         {{" -c:v libx264 -an", true, false}, {" -c:v mpeg4 -an", true, false}},
         " -c:v libx264 -an"},
        {"an audio-only part first",
         {{" -vn -c:a aac", false, true}, {" -c:v libx264 -c:a mp3", true, true}},
         " -c:v libx264 -c:a mp3"},
        {"pictures only in the last",
         {{" -vn -c:a aac", false, true}, {" -c:v libx264 -an", true, false}},
         " -c:a aac"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GroupJoinOptions(c.Parts), c.Want) << c.Name;
}

TEST_F(MergePlanning, ARefusedPartIsNotListed) {
    std::vector<std::unique_ptr<TDVDItem>> parts;
    parts.push_back(Part("/m/a.mp4", 1280, 720));
    parts.push_back(Part("/m/b.mp4", 640, 360));
    const int row = AddRow(list, std::move(parts), 0, "joined");
    // Counts from zero, so only the first call is turned down.
    refuse = 0; // the first part's task is refused
    PlanMergeItem(list, row, run, host);
    // The planner goes on after the refusal, and the second part is still offered.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(run.Command.ListBox_merge, std::vector<std::string>{calls[1].out.Filename});
    ASSERT_EQ(run.TaskMap.size(), 1u);
    // The remaining part keeps its own place, 1; it does not move up to fill the gap.
    EXPECT_EQ(run.TaskMap[0].PartIndex, 1);
    // The row cannot be joined without the part: its plan failed and the run
    // counts it (no end action after it).
    ASSERT_EQ(run.MergeGroups.size(), 1u);
    EXPECT_TRUE(run.MergeGroups[0].Failed);
    EXPECT_EQ(run.FailedTasks, 1);
}

// A run killed after it made a silent track never clears it: the next
// run's clearing of the merge folder removes it (the folder's ledger names
// it), while a file that only looks like one, or a ledger line naming a
// file elsewhere or of another name, stays.
TEST_F(MergePlanning, ASilentTrackAKilledRunLeftIsRemovedByTheNext) {
    // Replaces the recording callback, because the clearing below needs a real file to remove.
    host.MakeSilence = [](const std::string& f, const std::string&) {
        std::ofstream(f) << "RIFF";
        return true;
    };
    std::vector<std::unique_ptr<TDVDItem>> parts;
    parts.push_back(Part("/m/a.mp4", 1280, 720));
    parts.push_back(Part("/m/b.mp4", 640, 360, /*audio=*/false));
    const int row = AddRow(list, std::move(parts), 2, "joined");
    PlanMergeItem(list, row, run, host);
    const std::string merge = run.Command.MergeFolder + "/";
    // Merge_index 2 plus one gives the 3; the silent part is the second, so 1.
    const std::string track = merge + "temp3-1.wav";
    ASSERT_EQ(run.SilentTracks, std::vector<std::string>{track});
    ASSERT_TRUE(std::filesystem::exists(track));
    // Files of the user's, in the folder and beside it.
    for (const std::string& n : {merge + "temp9-1.wav", merge + "temp3-1.wav.keep", dir + "temp4-0.wav"})
        std::ofstream(n) << "mine";
    // Opened for appending, so the entry the planning wrote for its own track survives. The added
    // lines name a file outside the folder, a file inside it whose name has the wrong ending, and
    // the outside file again by way of "..".
    std::ofstream(merge + "Merge_Temp_SilentTracks.txt", std::ios::app) << dir + "temp4-0.wav\n"
                                                                        << merge + "temp3-1.wav.keep\n"
                                                                        << merge + "../temp4-0.wav\n";
    // The run is killed: the next one starts knowing none of its tracks.
    EXPECT_TRUE(ClearMergeFolder(run.Command.MergeFolder, {}));
    // The clearing was given no track names, so only the ledger can have led it to this file. The
    // ledger itself goes too.
    EXPECT_FALSE(std::filesystem::exists(track));
    EXPECT_FALSE(std::filesystem::exists(merge + "Merge_Temp_SilentTracks.txt"));
    for (const std::string& n : {merge + "temp9-1.wav", merge + "temp3-1.wav.keep", dir + "temp4-0.wav"})
        EXPECT_TRUE(std::filesystem::exists(n)) << n;
}

// Both cases pass the copy test and fail only at the list: ConcatListText refuses the line break,
// and a file cannot be created in a folder that does not exist.
TEST_F(MergePlanning, AConcatListThatCannotBeWrittenFailsTheRow) {
    struct Case {
        const char* Name;
        const char* File;
        bool FolderGone;
    };
    const Case cases[] = {
        {"newline in a name", "/m/line\nbreak.mp4", false},
        {"merge folder missing", "/m/plain.mp4", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh state with only the folders and settings carried over, so the groups and
        // failures counted below belong to this case alone.
        TRunState r;
        r.Command = run.Command;
        if (c.FolderGone) r.Command.MergeFolder = dir + "no/such/folder";
        TDVDItemList l;
        std::vector<std::unique_ptr<TDVDItem>> parts;
        parts.push_back(Part(c.File, 1280, 720));
        parts.push_back(Part("/m/second.mp4", 1280, 720));
        const int row = AddRow(l, std::move(parts), 0, "joined");
        std::vector<std::string> errors;
        // Set again for each case, because it refers to that case's own vector of errors.
        host.ShowError = [&](const std::string& e) { errors.push_back(e); };
        const size_t before = calls.size();
        // ConcatListText throws on the line break, so the planner has to turn that into one shown
        // error and a failed plan.
        EXPECT_NO_THROW(PlanMergeItem(l, row, r, host));
        EXPECT_EQ(calls.size(), before) << "no task without its list";
        EXPECT_EQ(errors.size(), 1u);
        ASSERT_EQ(r.MergeGroups.size(), 1u);
        EXPECT_TRUE(r.MergeGroups[0].Failed);
        EXPECT_EQ(r.FailedTasks, 1);
        // Restored on the failing path as well: the list's name must not remain as the row's file.
        EXPECT_EQ(l[row]->S_file, "joined");
    }
}

TEST_F(MergePlanning, EveryRowKeepsItsOwnPlan) {
    // A first row of large parts with an H.264 encoder chosen (console
    // tool), then a small one: the run still needs the console tool, and
    // each row's plan has its own size.
    host.Dialog.Caption[sbVideoEncoder] = "libx264";
    std::vector<std::unique_ptr<TDVDItem>> big;
    big.push_back(Part("/m/a.mp4", 2560, 1440));
    big.push_back(Part("/m/b.mp4", 1920, 1080));
    const int r1 = AddRow(list, std::move(big), 0, "big");
    std::vector<std::unique_ptr<TDVDItem>> small;
    small.push_back(Part("/m/c.mp4", 640, 360));
    small.push_back(Part("/m/d.mp4", 320, 180));
    const int r2 = AddRow(list, std::move(small), 1, "small");
    PlanMergeItem(list, r1, run, host);
    EXPECT_TRUE(run.Command.ConsoleMerge);
    // The flag in run.Command covers the whole run: once a row has set it, a smaller row must not
    // clear it. The answer for a single row is in its group.
    PlanMergeItem(list, r2, run, host);
    EXPECT_TRUE(run.Command.ConsoleMerge);
    ASSERT_EQ(run.MergeGroups.size(), 2u);
    EXPECT_TRUE(run.MergeGroups[0].ConsoleMerge);
    EXPECT_FALSE(run.MergeGroups[1].ConsoleMerge);
    EXPECT_EQ(run.MergeGroups[0].JoinWidth, 2240); // (1440 + 1080) / 2 = 1260; 2560 x 1260 / 1440
    // (360 + 180) / 2 = 270, and 640 x 270 / 360 = 480.
    EXPECT_EQ(run.MergeGroups[1].JoinWidth, 480);
    EXPECT_EQ(run.MergeGroups[0].OutputName, "big");
    EXPECT_EQ(run.MergeGroups[1].OutputName, "small");
    // Two parts from each row, all in the one task map of the run.
    EXPECT_EQ(run.TaskMap.size(), 4u);
}

} // namespace
