// The media information report without a window: values with their units
// out of a stream line, fields split at top-level commas only, and whole
// reports built from the decoder component's text of real files (an H.264
// MP4 with colour properties, an MP3 with a cover picture, a file with a
// Japanese name).
#include "editing/core/FileInfoReport.h"

#include "engine/MyUtils.h"
#include "media/FFDecode.h"
#include "shell/model/MyType.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace editing;

namespace {

// Captions as their keys, so that the report's lines say where they come from.
std::string Key(const char* key) {
    // The colon is part of the caption, so expected lines read "string_0362: 16:9". A value that
    // is itself a caption gets one too, hence "string_0362: string_0377:".
    return std::string(key) + ":";
}

// Compares whole lines, so anything extra after the value fails: "string_0363: 25 fps, 25 tbr"
// would not count as "string_0363: 25 fps".
bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Looks at the caption only, whatever the value. rfind from position 0 can match nowhere but at
// the line's start, so a key that appears as another line's value is not found.
bool HasKey(const std::vector<std::string>& lines, const std::string& key) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(key + ":", 0) == 0; });
}

// Streamed into the expectations, so the report is printed when one of them fails.
std::string Lines(const std::vector<std::string>& lines) {
    return InfoReportText(lines, false);
}

// The report of a real file as the window builds it: the decoder's text and
// the item's fields as the converter's probe fills them.
std::vector<std::string> ReportOf(const std::string& file, TDVDItem& item) {
    TDIZuzoziv dec;
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one. After a failure the code runs on and the report is built from
    // whatever text there is.
    EXPECT_TRUE(dec.LoadAVLib(ExeFolder())) << dec.LastErrMsg();
    EXPECT_TRUE(dec.LoadFile(file)) << file;
    // Held in a string of its own, so closing the file before the report is built does no harm.
    const std::string text = dec.FileInfoText();
    dec.CloseFile();
    // Only the file name is filled in here. Other fields the report draws on, such as the
    // bitrates, must be set by the caller beforehand.
    item.S_file = file;
    return BuildInfoReport(item, text, Key);
}

} // namespace

TEST(FileInfoReport, ValuesWithTheirUnits) {
    // With before set, the value stands in front of the key and comes back with it ("44100 Hz").
    // Otherwise it follows the key, which is left out, and ends at the line break. A missing key,
    // or one with nothing in front of it, gives an empty text.
    struct TCase {
        const char* text;
        const char* key;
        bool before;
        const char* value;
    } cases[] = {
        {" mp3, 44100 Hz, stereo", "Hz", true, "44100 Hz"},
        {"Hz at the start", "Hz", true, ""},
        {" h264, 25 fps, 25 tbr", "fps", true, "25 fps"},
        {"29.97 fps", "fps", true, "29.97 fps"},
        {" 128 kb/s, duration: 00:00:10.05\r\nnext", "duration:", false, "00:00:10.05"},
        {" no such key", "kb/s", true, ""},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(GetInfoValue(c.text, c.key, c.before), c.value) << c.text;
}

TEST(FileInfoReport, FieldsSplitOnlyAtTopLevelCommas) {
    // Six commas but four fields: the two inside the parentheses and the one inside the brackets
    // do not split. The blank after a splitting comma stays with its field.
    const std::vector<std::string> f =
        SplitInfoFields(" Video: h264 (High), yuv420p(tv, bt709, progressive), 1920x1080 [SAR 1:1, DAR 16:9], 25 fps");
    // Fatal, since the lines below index the fields.
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[1], " yuv420p(tv, bt709, progressive)");
    EXPECT_EQ(f[2], " 1920x1080 [SAR 1:1, DAR 16:9]");
    EXPECT_EQ(SplitInfoFields("").size(), 1u);
    // If the depth fell to -1 at the stray parenthesis, the comma after it would no longer be at
    // level 0 and the result would be one field.
    EXPECT_EQ(SplitInfoFields("a)b, c").size(), 2u) << "an unmatched parenthesis does not swallow the rest";
}

TEST(FileInfoReport, AspectFromBothFormsAndFallbacksFromTheItem) {
    TDVDItem item;
    item.S_WIDTH = 640;
    item.S_HEIGHT = 360;
    item.s_Frame_Rate = 29.97;
    // In bits per second; the report divides by 1000, giving 900 kb/s.
    item.s_Video_Bitrate = 900000;
    const std::string bracket = "  Stream #0, 0, 1/90000: Video: mpeg4, yuv420p, 640x360 [SAR 1:1 DAR 16:9]\r\n";
    std::vector<std::string> r = BuildInfoReport(item, bracket, Key);
    EXPECT_TRUE(Has(r, "string_0362: 16:9")) << Lines(r);
    EXPECT_TRUE(Has(r, "string_0363: 29.97 fps")) << "no fps in the line: the item's rate";
    EXPECT_TRUE(Has(r, "string_0364: 900 kb/s")) << "no kb/s in the line: the item's rate";
    EXPECT_TRUE(Has(r, "string_0366: yuv420p"));
    // Here the aspect is a comma field of its own, in front of the pixel format. Left in place, it
    // would be taken for the field after the codec.
    const std::string comma = "  Stream #0, 0, 1/90000: Video: mpeg2video, SAR 1:1 DAR 16:9, yuv420p, 30 fps\r\n";
    r = BuildInfoReport(item, comma, Key);
    EXPECT_TRUE(Has(r, "string_0362: 16:9")) << Lines(r);
    EXPECT_TRUE(Has(r, "string_0366: yuv420p")) << "the cut aspect no longer counts as a field";
    // The item still holds 29.97, so a rate in the stream line wins over the item's.
    EXPECT_TRUE(Has(r, "string_0363: 30 fps"));
    // Neither: the language's "unknown".
    r = BuildInfoReport(item, "  Stream #0, 0, 1/90000: Video: rawvideo, bgr24, 640x360\r\n", Key);
    // The frame size, 640x360, would reduce to 16:9, but the aspect is not worked out from it.
    EXPECT_TRUE(Has(r, "string_0362: string_0377:")) << Lines(r);
    // No stream lines at all: the file's lines only.
    r = BuildInfoReport(item, "", Key);
    // The item still carries a size and rates, so it is the text and not the item that decides
    // whether a section appears.
    EXPECT_EQ(r.size(), 7u) << Lines(r);
}

TEST(FileInfoReport, RealFiles) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    {
        SCOPED_TRACE("H.264 with colour properties and AAC");
        const std::string file = testsupport::MakeFixture(
            "info-colour-420.mp4",
            "-f lavfi -i testsrc=size=320x180:rate=25:duration=0.4 "
            "-f lavfi -i sine=sample_rate=48000:duration=0.4 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
            "-color_primaries bt709 -color_trc bt709 -colorspace bt709 -c:a aac -b:a 96k "
            "-metadata:s:a:0 language=eng");
        TDVDItem item;
        // Matches the 96k asked of the encoder, standing in for the probe.
        item.s_Audio_Bitrate = 96000;
        const std::vector<std::string> r = ReportOf(file, item);
        // Holds only if the commas inside the parentheses do not split the field.
        EXPECT_TRUE(Has(r, "string_0366: yuv420p(tv, bt709, progressive)")) << Lines(r);
        EXPECT_TRUE(Has(r, "string_0362: 16:9")) << Lines(r);
        EXPECT_TRUE(Has(r, "string_0363: 25 fps")) << Lines(r);
        EXPECT_TRUE(Has(r, "string_0353: QuickTime / MOV")) << Lines(r);
        EXPECT_TRUE(Has(r, "string_0372: 48000 Hz")) << Lines(r);
        EXPECT_TRUE(Has(r, "string_0374: eng")) << Lines(r);
        EXPECT_TRUE(Has(r, "string_0373: mono")) << Lines(r);
    }
    {
        SCOPED_TRACE("MP3 with a cover picture");
        // Made first, because its path is an input of the MP3's command below.
        const std::string cover = testsupport::MakeFixture("info-cover.png", "-f lavfi -i color=c=red:size=32x32 "
                                                                             "-frames:v 1");
        const std::string file = testsupport::MakeFixture(
            "info-cover.mp3", "-f lavfi -i sine=sample_rate=44100:duration=0.5 -i '" + cover +
                                  "' -map 0 -map 1 -c:a libmp3lame -b:a 64k -c:v png -disposition:v attached_pic "
                                  "-id3v2_version 3");
        TDVDItem item;
        item.s_Audio_Bitrate = 64000;
        const std::vector<std::string> r = ReportOf(file, item);
        EXPECT_FALSE(HasKey(r, "string_0357")) << "the cover is no video section\n" << Lines(r);
        EXPECT_FALSE(HasKey(r, "string_0366")) << Lines(r);
        // Shows that the report has its audio section, so the two absences above do not come from
        // an empty report.
        EXPECT_TRUE(HasKey(r, "string_0369")) << Lines(r);
        EXPECT_TRUE(Has(r, "string_0372: 44100 Hz")) << Lines(r);
    }
    {
        // Tags whose values read like stream lines decide no section.
        SCOPED_TRACE("titles that look like streams");
        const std::string mp3 = testsupport::MakeFixture(
            "info-video-title.mp3", "-f lavfi -i sine=sample_rate=44100:duration=0.5 -c:a libmp3lame -b:a 64k "
                                    "-metadata 'title=Video: Holiday, 2020, final cut'");
        TDVDItem item;
        std::vector<std::string> r = ReportOf(mp3, item);
        EXPECT_FALSE(HasKey(r, "string_0357")) << "a title is no video section\n" << Lines(r);
        EXPECT_FALSE(HasKey(r, "string_0366")) << Lines(r);
        EXPECT_TRUE(Has(r, "string_0372: 44100 Hz")) << Lines(r);
        // The comment copies a whole stream line, number included, so finding "Stream #" or
        // "Audio:" somewhere in a line is not enough to open a section.
        const std::string silent = testsupport::MakeFixture(
            "info-audio-title.mkv", "-f lavfi -i testsrc=size=64x48:rate=10:duration=0.3 -c:v mpeg4 "
                                    "-metadata 'title=Audio: Concert, 48000 Hz, stereo, live' "
                                    "-metadata 'comment=Stream #0:1: Audio: aac, 44100 Hz, mono'");
        // A new item, since ReportOf writes the file name into the one it is given.
        TDVDItem video;
        r = ReportOf(silent, video);
        EXPECT_TRUE(HasKey(r, "string_0357")) << Lines(r);
        EXPECT_FALSE(HasKey(r, "string_0369")) << "a file without sound has no audio section\n" << Lines(r);
    }
    {
        SCOPED_TRACE("a Japanese file name");
        const std::string file = testsupport::MakeFixture(
            "日本語の名前.mkv", "-f lavfi -i testsrc=size=64x48:rate=10:duration=0.3 -c:v mpeg4");
        TDVDItem item;
        const std::vector<std::string> r = ReportOf(file, item);
        EXPECT_TRUE(Has(r, "string_0351: 日本語の名前.mkv")) << Lines(r);
        // An exact match, so the folder must be written just as FixtureDir gives it, including how
        // it ends.
        EXPECT_TRUE(Has(r, "string_0356: " + testsupport::FixtureDir())) << Lines(r);
    }
}
