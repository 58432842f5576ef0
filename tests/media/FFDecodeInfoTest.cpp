// The file information text of the decoder component: golden texts per
// fixture, line by line as the windows read them.
#include "media/FFDecode.h"

#include "engine/FFEntryPoints.h"
#include "engine/FFLoad.h"
#include "tests/support/MediaFixture.h"

#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::MakeFixture;

namespace {

// Compares the text the decoder component builds about an open file with expected lines, so a
// changed label, indent or rounding shows up as a failed test. Small media fixtures are generated
// with the ffmpeg tool, loaded into a component, and the returned text is checked whole against a
// table or searched for single lines. The table's entries are also used by index as ready inputs
// for the separator and side-data tests. The FFmpeg libraries must be loaded before a test opens a
// file, which the suite's set-up does once for all of them.
class FFDecodeInfoTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(FFLoader().Load(kLibDecoder)) << FFLoader().LastErrMsg(); }
    static void TearDownTestSuite() { FFLoader().Unload(kLibDecoder); }
};

// Gives the path of an FFMETADATA text with two chapters. Times count in units of the time base:
// with 1/1000, END=250 is 0.25 s, which the golden text shows as "end 0.250000".
std::string Chapters() {
    std::string meta = testsupport::FixtureDir() + "info-chapters.txt";
    // A text that is already there is used as it stands, so an edit to the string below takes
    // effect only once the old file is gone.
    if (!fs::exists(meta)) {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed to ffmpeg.
        std::ofstream(meta) << ";FFMETADATA1\ntitle=With chapters\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=250\n"
                               "title=First\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=250\nEND=500\ntitle=Second\n";
    }
    return meta;
}

// Each golden text is a list of lines; "{FILE}" stands for the fixture's
// name. The codec descriptions are avcodec_string's of the FFmpeg 5.1 build.
struct InfoCase {
    const char* name;
    // A plain function pointer, which the captureless lambdas convert to. The fixture is made when
    // a test calls it, not while the table is being initialised.
    std::string (*make)();
    // Held without line ends; Golden() adds them.
    std::vector<std::string> lines;
};

// Tests below pick entries by position: 0 is the wave file, 3 the rotated clip, 4 the chapters.
// Add new cases at the end, or adjust those indexes.
const InfoCase kCases[] = {
    {"audio-only wave: no start, a tag block without the language-only stream block",
     [] {
         // The printed duration is 5 ms above the real one: 0.5 s becomes 00:00:00.505. The bit
         // rate uses the real length: 7.89 KB is about 8079 bytes, times 8 over 0.5 s gives 129
         // kb/s.
         return MakeFixture("info-audio.wav", "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.5 "
                                              "-c:a pcm_s16le -metadata:s:a:0 language=fra");
     },
     {
         "File Name: {FILE}",
         "Format Name: wav",
         "Format Long Name: WAV / WAVE (Waveform Audio)",
         "File Size: 7.89 KB",
         "Metadata:",
         "  encoder         : Lavf59.27.100",
         "Duration: 00:00:00.505, bitrate: 129 kb/s",
         "  Stream #0, 0, 1/8000: Audio: pcm_s16le ([1][0][0][0] / 0x0001), 8000 Hz, 1 channels, s16, 128 kb/s, "
         "duration: 00:00:00.505",
     }},
    {"video and sound: a CR LF value, the language, dispositions, no fps pieces for sound",
     [] {
         // The shell that runs the command expands the printf, so the comment tag really holds CR
         // LF. In the text the CR turns into a space and the LF starts a continuation line with an
         // empty key column.
         return MakeFixture("info-av.mkv",
                            "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 "
                            "-f lavfi -i sine=sample_rate=8000:duration=1 -c:v mpeg4 -c:a pcm_s16le "
                            "-metadata title=Clip -metadata comment=\"$(printf 'a\\r\\nb')\" "
                            "-metadata:s:a:0 language=eng -metadata:s:a:0 handler=Sound -disposition:a:0 default+dub");
     },
     {
         "File Name: {FILE}",
         "Format Name: matroska,webm",
         "Format Long Name: Matroska / WebM",
         "File Size: 20.21 KB",
         "Metadata:",
         "  title           : Clip",
         "  COMMENT         : a ",
         "                  : b",
         "  ENCODER         : Lavf59.27.100",
         "Duration: 00:00:01.005, start: 0.000000, bitrate: 165 kb/s",
         "  Stream #0, 0, 1/1000: Video: mpeg4 (Simple Profile), yuv420p(tv, progressive), 64x48 [SAR 1:1 DAR 4:3], "
         "10 fps, 10 tbr, 1k tbn, start: 0.000000",
         "      Metadata:",
         "        ENCODER         : Lavc59.37.100 mpeg4",
         "        DURATION        : 00:00:01.000000000",
         "  Stream #1(eng), 0, 1/1000: Audio: pcm_s16le, 8000 Hz, 1 channels, s16, 128 kb/s (default) (dub), "
         "start: 0.000000",
         "      Metadata:",
         "        HANDLER         : Sound",
         "        ENCODER         : Lavc59.37.100 pcm_s16le",
         "        DURATION        : 00:00:01.000000000",
     }},
    {"transport stream: stream ids, a program without name, No Program, CPB side data",
     [] {
         // Just stream 0 is put into the program, so the sound has to appear under "No Program".
         // The file starts with its earliest stream, 1.418189, and ends with the picture at 1.44 +
         // 0.4 = 1.84; that is 0.4218 s, printed with the extra 5 ms as 0.426.
         return MakeFixture("info-programs.ts", "-f lavfi -i testsrc=size=64x48:rate=25:duration=0.4 "
                                                "-f lavfi -i sine=sample_rate=22050:duration=0.4 "
                                                "-map 0:v -map 1:a -c:v mpeg2video -c:a mp2 "
                                                "-program title=One:st=0");
     },
     {
         "File Name: {FILE}",
         "Format Name: mpegts",
         "Format Long Name: MPEG-TS (MPEG-2 Transport Stream)",
         "File Size: 15.61 KB",
         "Duration: 00:00:00.426, start: 1.418189, bitrate: 303 kb/s",
         "Program 1 ",
         "  Metadata:",
         "    service_name    : One",
         "    service_provider: FFmpeg",
         "  Stream #0[0x100], 0, 1/90000: Video: mpeg2video (Main) ([2][0][0][0] / 0x0002), yuv420p(tv, progressive), "
         "64x48 [SAR 1:1 DAR 4:3], 25 fps, 25 tbr, 90k tbn, start: 1.440000, duration: 00:00:00.405",
         "      Side data:",
         "        cpb: bitrate max/min/avg: 0/0/0 buffer size: 49152 vbv_delay: N/A",
         "No Program",
         "  Stream #1[0x101], 0, 1/90000: Audio: mp2, 22050 Hz, mono, s16p, 160 kb/s, start: 1.418189, "
         "duration: 00:00:00.370",
     }},
    {"rotated picture: the display matrix",
     [] {
         std::string plain =
             MakeFixture("info-plain.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:duration=0.3 -c:v mpeg4");
         // The text prints the matrix angle as av_display_rotation_get counts it,
         // counter-clockwise, hence 90.00 here although the stream record's clockwise Rotation is
         // 270 for such a clip. The size stays the coded 64x48.
         return MakeFixture("info-rotated.mp4", "-i '" + plain + "' -c copy -metadata:s:v:0 rotate=90");
     },
     {
         "File Name: {FILE}",
         "Format Name: mov,mp4,m4a,3gp,3g2,mj2",
         "Format Long Name: QuickTime / MOV",
         "File Size: 2.94 KB",
         "Metadata:",
         "  major_brand     : isom",
         "  minor_version   : 512",
         "  compatible_brands: isomiso2mp41",
         "  encoder         : Lavf59.27.100",
         "Duration: 00:00:00.305, start: 0.000000, bitrate: 80 kb/s",
         "  Stream #0[0x1](und), 0, 1/10240: Video: mpeg4 (Simple Profile) (mp4v / 0x7634706D), yuv420p, 64x48 "
         "[SAR 1:1 DAR 4:3], 56 kb/s, 10 fps, 10 tbr, 10240 tbn (default), start: 0.000000, duration: 00:00:00.305",
         "      Metadata:",
         "        handler_name    : VideoHandler",
         "        vendor_id       : [0][0][0][0]",
         "        encoder         : Lavc59.37.100 mpeg4",
         "      Side data:",
         "        displaymatrix: rotation of 90.00 degrees",
     }},
    {"chapters",
     [] {
         // Input 1 is the metadata text: the two map options take the title and the chapters from
         // it, while "-map 0" takes the sound from input 0.
         return MakeFixture("info-chapters.mkv", "-f lavfi -i sine=sample_rate=8000:duration=0.5 -i '" + Chapters() +
                                                     "' -map 0 -map_metadata 1 -map_chapters 1 -c:a pcm_s16le");
     },
     {
         "File Name: {FILE}",
         "Format Name: matroska,webm",
         "Format Long Name: Matroska / WebM",
         "File Size: 8.49 KB",
         "Metadata:",
         "  title           : With chapters",
         "  ENCODER         : Lavf59.27.100",
         "Duration: 00:00:00.505, start: 0.000000, bitrate: 139 kb/s",
         "Chapter #0: start 0.000000, end 0.250000",
         "  Metadata:",
         "    title           : First",
         "Chapter #1: start 0.250000, end 0.500000",
         "  Metadata:",
         "    title           : Second",
         "  Stream #0, 0, 1/1000: Audio: pcm_s16le, 8000 Hz, 1 channels, s16, 128 kb/s, start: 0.000000",
         "      Metadata:",
         "        ENCODER         : Lavc59.37.100 pcm_s16le",
         "        DURATION        : 00:00:00.500000000",
     }},
};

std::string Golden(const InfoCase& c, const std::string& file) {
    std::string text;
    // A copy, because the placeholder is replaced in place and the table is const.
    for (std::string line : c.lines) {
        if (size_t p = line.find("{FILE}"); p != std::string::npos) line.replace(p, 6, file);
        // The last line gets its CR LF too, as the component's text ends with one.
        text += line + "\r\n";
    }
    return text;
}

TEST_F(FFDecodeInfoTest, EachFixtureGivesItsGoldenText) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string file = c.make();
        TDIZuzoziv dec;
        ASSERT_TRUE(dec.LoadFile(file)) << dec.LastErrMsg();
        // The whole text is compared, so an additional or missing line fails as well as a changed
        // one.
        EXPECT_EQ(dec.FileInfoText(), Golden(c, file));
    }
}

// Fractional numbers follow the user's decimal separator.
TEST_F(FFDecodeInfoTest, FractionsUseTheUsersDecimalSeparator) {
    plat::SetDecimalSeparator(",");
    // The separator is a global override. Resetting it in a destructor also covers an ASSERT that
    // leaves the test early; otherwise later golden texts would be compared with commas in them.
    struct Restore {
        ~Restore() { plat::ClearDecimalSeparatorOverride(); }
    } restore;
    TDIZuzoziv dec;
    ASSERT_TRUE(dec.LoadFile(kCases[3].make())) << dec.LastErrMsg();
    std::string text = dec.FileInfoText();
    EXPECT_NE(text.find("displaymatrix: rotation of 90,00 degrees\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("File Size: 2,94 KB\r\n"), std::string::npos) << text;
    // The commas between the pieces of a line are no decimal separators, and whole rates are
    // printed without a fraction.
    EXPECT_NE(text.find(", 10 fps, 10 tbr, 10240 tbn"), std::string::npos) << text;
    ASSERT_TRUE(dec.LoadFile(kCases[4].make()));
    EXPECT_NE(dec.FileInfoText().find("Chapter #1: start 0,250000, end 0,500000\r\n"), std::string::npos);
    // Start times are not fractions of a number but seconds and microseconds.
    EXPECT_NE(dec.FileInfoText().find(", start: 0.000000, bitrate"), std::string::npos);
}

// Side-data entries are read by FFmpeg 5.1's record layouts and never beyond
// the entry: short entries say "invalid data". Entries are added to the open
// file's stream, as a crafted file's demuxer would leave them.
TEST_F(FFDecodeInfoTest, SideDataTextsCheckTheEntrySize) {
    struct {
        AVPacketSideDataType type;
        // Multi-byte numbers are little-endian: E8 03 is 1000 and 44 AC is 44100. In the replay
        // gain entry 0x80000000 and a peak of 0 mean unknown, while A0 86 01 00 is 100000, printed
        // as 1.000000. The parameter change starts with flags: 0x0C announces a sample rate (4)
        // and dimensions (8), which follow in that order.
        std::vector<uint8_t> bytes;
        const char* text;
    } cases[] = {
        {AV_PKT_DATA_MASTERING_DISPLAY_METADATA, std::vector<uint8_t>(40, 1), "invalid data"},
        {AV_PKT_DATA_CONTENT_LIGHT_LEVEL, {1, 0, 0, 0}, "invalid data"},
        {AV_PKT_DATA_CONTENT_LIGHT_LEVEL,
         {0xE8, 3, 0, 0, 0x90, 1, 0, 0},
         "Content Light Level Metadata, MaxCLL=1000, MaxFALL=400"},
        {AV_PKT_DATA_QUALITY_STATS, {7, 0, 0, 0}, "invalid data"},
        {AV_PKT_DATA_QUALITY_STATS, {7, 0, 0, 0, AV_PICTURE_TYPE_P}, "quality factor: 7, pict_type: P"},
        {AV_PKT_DATA_DOVI_CONF,
         {1, 0, 8, 6, 1, 0, 1, 4},
         "DOVI configuration record: version: 1.0, profile: 8, "
         "level: 6, rpu flag: 1, el flag: 0, bl flag: 1, "
         "compatibility id: 4, compression: 0"},
        {AV_PKT_DATA_DOVI_CONF, {1, 0, 8}, "DOVI configuration record: invalid data"},
        {AV_PKT_DATA_STEREO3D,
         {1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0},
         "stereo3d: side by side, view: right, primary eye: none (inverted)"},
        {AV_PKT_DATA_STEREO3D, {1, 0, 0, 0}, "stereo3d: invalid data"},
        {AV_PKT_DATA_REPLAYGAIN,
         {0, 0, 0, 0x80, 0, 0, 0, 0, 0xA0, 0x86, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF},
         "replaygain: track gain - unknown, track peak - unknown, album gain - 1.000000, album peak - 1.000000, "},
        {AV_PKT_DATA_AUDIO_SERVICE_TYPE, {4, 0, 0, 0}, "audio service type: dialogue"},
        {AV_PKT_DATA_PARAM_CHANGE,
         {0x0C, 0, 0, 0, 0x44, 0xAC, 0, 0, 64, 0, 0, 0, 48, 0, 0, 0},
         "paramchange: sample_rate 44100, width 64 height 48"},
        {AV_PKT_DATA_PARAM_CHANGE, {0x08, 0, 0, 0, 64, 0}, "paramchange: unknown param"},
        {AV_PKT_DATA_ICC_PROFILE, {1}, "ICC Profile"},
        {AV_PKT_DATA_DISPLAYMATRIX, {1, 2, 3}, "displaymatrix: invalid data"},
        {AV_PKT_DATA_WEBVTT_IDENTIFIER, {1, 2, 3}, "unknown side data type 16 (3 bytes)"},
    };
    TDIZuzoziv dec;
    for (auto& c : cases) {
        // Loading again for each case drops the entry added in the round before, so the new one
        // comes first under the heading.
        ASSERT_TRUE(dec.LoadFile(kCases[0].make())) << dec.LastErrMsg();
        AVStream* st = dec.FileHandle()->streams[0];
        // The buffer belongs to the stream and is released with the file, so the test must not
        // free it. Its size is exactly that of the case, which is what the length checks see.
        uint8_t* data = ff::av_stream_new_side_data(st, c.type, c.bytes.size());
        ASSERT_NE(data, nullptr);
        std::memcpy(data, c.bytes.data(), c.bytes.size());
        std::string text = dec.FileInfoText();
        // Heading, indent and both line ends are part of the search, so trailing words after the
        // expected text would fail.
        EXPECT_NE(text.find("      Side data:\r\n        " + std::string(c.text) + "\r\n"), std::string::npos)
            << c.text << "\n"
            << text;
    }
}

TEST_F(FFDecodeInfoTest, WithoutAFileTheTextIsEmpty) {
    TDIZuzoziv dec;
    EXPECT_EQ(dec.FileInfoText(), "");
    // The message is set by the FileInfoText() call above, so the order of these two checks
    // matters.
    EXPECT_EQ(dec.LastErrMsg(), "file not loaded.");
}

} // namespace
