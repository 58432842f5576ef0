// Adding files without widgets: a table of generated files of every kind
// (MP4, MKV with two audio languages and subtitles, WebM, MP3 with a cover,
// WAV, Ogg, a rotated phone clip, a 10-bit file, a file whose name is not
// UTF-8) probed through the decoder component into task items; refusals
// (short, broken, truncated, hostile, not a file, no extension) that never
// stop the other files of the batch; duplicates; the failure report; the
// output estimate table; the subtitle rule of the output container; the
// batch stopping when the window closes; the folder walk and its masks.
#include "converter/core/AddVideo.h"

#include "converter/core/ConverterShell.h"
#include "converter/core/MediaInfoLib.h"
#include "converter/core/TaskItemRules.h"
#include "converter/core/TaskRows.h"
#include "editing/core/FileInfoReport.h"
#include "engine/MyUtils.h"
#include "media/FFDecode.h"
#include "platform/Bitmap.h"
#include "shell/model/MyType.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace converter;
namespace fs = std::filesystem;

namespace {

TFormat Profile(const std::string& ext, int64_t videoRate = -1, const std::string& encoder = "-1") {
    TFormat f;
    f.Format = ext;
    f.Name = "Test " + ext;
    f.Key = "id:1";
    f.Width = -1;
    f.Height = -1;
    f.Video_Bitrate = videoRate;
    f.Audio_Bitrate = 128000;
    f.Frame_Rate = -1;
    f.Sample_Rate = -1;
    f.Channels = -1;
    f.VideoEncoder = encoder;
    f.AudioEncoder = "-1";
    f.Zoom = "1";
    return f;
}

struct TAddFixture : testing::Test {
    static void SetUpTestSuite() { ASSERT_TRUE(testsupport::LoadFFmpeg()); }
    TDIZuzoziv dec;
    TDVDItemList list;
    TFormat profile = Profile(".mp4");
    TAddVideoContext ctx;
    plat::TBitmap music{kThumbWidth, kThumbHeight, plat::pf24bit};
    int messages = 0;

    void SetUp() override {
        ASSERT_TRUE(dec.LoadAVLib(ExeFolder())) << dec.LastErrMsg();
        ctx.Profile = &profile;
        ctx.ProfileIndex = 1;
        ctx.AllFormatsFilter = AllFormatsFilter();
        ctx.MusicPicture = &music;
        for (int y = 0; y < music.Height(); ++y)
            for (int x = 0; x < music.Width(); ++x)
                music.SetPixel(x, y, 0x00336699);
        ctx.ProcessMessages = [this] { ++messages; };
    }
    TAddVideoResult Add(const std::vector<std::string>& files) { return AddVideoFiles(dec, files, list, ctx); }
    TDVDItem& Last() { return *list.Items(list.Count() - 1); }
};

std::string AddSrt() {
    const std::string srt = testsupport::FixtureDir() + "add-fr.srt";
    std::ofstream(srt) << "1\r\n00:00:00,000 --> 00:00:00,500\r\nBonjour\r\n";
    return srt;
}

struct TKind {
    const char* name;
    std::string args;
    int width, height;              // source size (0: no video)
    double seconds;                 // duration
    std::vector<std::string> audio; // the audio entries' beginnings
    int subtitles;
    int audioIndex; // -1: no audio
    bool musicThumb;
};

std::vector<TKind> Kinds() {
    const std::string srt = AddSrt();
    return {
        {"add-h264.mp4",
         "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i sine=sample_rate=8000:duration=1 "
         "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest",
         64,
         48,
         1.0,
         {" aac"},
         0,
         0,
         false},
        {"add-two-languages.mkv",
         "-f lavfi -i testsrc=size=80x60:rate=10:duration=1 -f lavfi -i sine=sample_rate=8000:duration=1 "
         "-f lavfi -i sine=frequency=660:sample_rate=8000:duration=1 -i '" +
             srt +
             "' -map 0:v -map 1:a -map 2:a -map 3:s -c:v mpeg4 -c:a aac -c:s srt "
             "-metadata:s:a:0 language=eng -metadata:s:a:1 language=ger -disposition:a:0 0 "
             "-disposition:a:1 default -metadata:s:s:0 language=fre",
         80,
         60,
         1.0,
         {"English aac", "German aac"},
         1,
         1,
         false},
        {"add-vp9.webm",
         "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i sine=sample_rate=48000:duration=1 "
         "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus -shortest",
         64,
         48,
         1.0,
         {" opus"},
         0,
         0,
         false},
        {"add-cover.mp3",
         "-f lavfi -i sine=sample_rate=22050:duration=1 -f lavfi -i testsrc=size=40x40:rate=1:duration=1 -map 0:a -map "
         "1:v "
         "-frames:v 1 -c:a libmp3lame -c:v mjpeg -disposition:v attached_pic -id3v2_version 3",
         40,
         40,
         1.0,
         {" mp3"},
         0,
         0,
         false},
        {"add-tone.wav",
         "-f lavfi -i sine=sample_rate=8000:duration=1 -c:a pcm_s16le",
         0,
         0,
         1.0,
         {" pcm_s16le"},
         0,
         0,
         true},
        {"add-vorbis.ogg",
         "-f lavfi -i sine=sample_rate=8000:duration=1 -c:a libvorbis",
         0,
         0,
         1.0,
         {" vorbis"},
         0,
         0,
         true},
        {"add-phone.mp4", "", 64, 48, 1.0, {}, 0, -1, false},
        {"add-10bit.mkv",
         "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v ffv1 -pix_fmt yuv420p10le",
         64,
         48,
         1.0,
         {},
         0,
         -1,
         false},
    };
}

// A phone clip: an MP4 whose track carries a display matrix turned by 90
// degrees (the tool of FFmpeg 5.1 writes none from "rotate" metadata, so the
// track header's matrix is set here).
std::string PhoneClip() {
    const std::string base = testsupport::MakeFixture(
        "add-phone-base.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v libx264 -pix_fmt yuv420p");
    std::ifstream in(base, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t tkhd = b.find("tkhd");
    if (tkhd == std::string::npos || b[tkhd + 4] != 0) return "";
    // version 0: flags, times, track id, reserved, duration, reserved, layer,
    // group, volume, reserved, then the matrix.
    const size_t matrix = tkhd + 4 + 4 + 4 + 4 + 4 + 4 + 4 + 8 + 2 + 2 + 2 + 2;
    const uint32_t m[9] = {0, 0x10000, 0, 0xFFFF0000u, 0, 0, 0, 0, 0x40000000};
    for (int i = 0; i < 9; ++i)
        for (int k = 0; k < 4; ++k)
            b[matrix + size_t(4 * i + k)] = char((m[i] >> (24 - 8 * k)) & 0xff);
    const std::string out = testsupport::FixtureDir() + "add-phone.mp4";
    std::ofstream(out, std::ios::binary) << b;
    return out;
}

int64_t FileSize(const std::string& f) {
    struct stat st {};
    return ::stat(f.c_str(), &st) == 0 ? st.st_size : -1;
}

} // namespace

// Every kind of file becomes an item with the facts that matter.
TEST_F(TAddFixture, GeneratedFilesOfEveryKindBecomeItems) {
    const std::vector<TKind> kinds = Kinds();
    std::vector<std::string> files;
    for (const TKind& k : kinds) {
        files.push_back(k.args.empty() ? PhoneClip() : testsupport::MakeFixture(k.name, k.args));
        ASSERT_FALSE(files.back().empty()) << k.name;
    }
    // A name that is not UTF-8 (and a long one) for the first kind.
    const std::string dir = testsupport::MakeTempDir("addnames");
    const std::string odd = dir + "clip \xff\xfe " + std::string(180, 'n') + ".mp4";
    fs::copy_file(files[0], odd);
    files.push_back(odd);

    const TAddVideoResult r = Add(files);
    EXPECT_EQ(r.Failed, 0) << r.FailureText;
    ASSERT_EQ(list.Count(), int(files.size()));
    EXPECT_GT(messages, int(files.size()));
    for (size_t i = 0; i < kinds.size(); ++i) {
        const TKind& k = kinds[i];
        SCOPED_TRACE(k.name);
        TDVDItem& it = *list.Items(int(i));
        EXPECT_EQ(it.S_file, files[i]);
        EXPECT_EQ(it.S_WIDTH, k.width);
        EXPECT_EQ(it.S_HEIGHT, k.height);
        EXPECT_NEAR(double(it.FDuration) / 1e6, k.seconds, 0.15) << it.length;
        EXPECT_EQ(it.EndTime, it.FDuration);
        EXPECT_EQ(it.size_int64, FileSize(files[i]));
        EXPECT_FALSE(it.Size_s.empty());
        EXPECT_FALSE(it.Size_t.empty());
        EXPECT_TRUE(StreamListsConsistent(it));
        ASSERT_EQ(it.Audio_list.Count(), int(k.audio.size()));
        for (size_t a = 0; a < k.audio.size(); ++a)
            EXPECT_NE(it.Audio_list[int(a)].find(k.audio[a]), std::string::npos) << it.Audio_list[int(a)];
        EXPECT_EQ(it.Audio_index, k.audioIndex);
        for (int a = 0; a < it.Audio_list.Count(); ++a)
            EXPECT_EQ(it.Audio_list_check[size_t(a)], a == k.audioIndex);
        EXPECT_EQ(it.Subtitle_list.Count(), k.subtitles);
        EXPECT_EQ(it.Subtitle_index, -1);
        ASSERT_TRUE(it.ico);
        EXPECT_EQ(it.ico->Width(), kThumbWidth);
        EXPECT_EQ(it.ico->Height(), kThumbHeight);
        EXPECT_EQ(it.ico->GetPixel(85, 56) == 0x00336699, k.musicThumb);
        EXPECT_TRUE(it.check);
        EXPECT_EQ(it.State, "Ready");
        EXPECT_EQ(it.EXT, ".mp4");
        EXPECT_EQ(it.Index, 1);
        EXPECT_EQ(it.outname + FileExtOf(it.S_file), fs::path(it.S_file).filename().string());
        if (k.width == 0) {
            EXPECT_EQ(it.s_Video_Bitrate, 200000);
            EXPECT_EQ(it.Angle, 0);
            EXPECT_EQ(it.s_AspectRatio, "0");
        } else {
            if (std::string(k.name).find("cover") == std::string::npos) {
                EXPECT_DOUBLE_EQ(it.s_Frame_Rate, 10);
            }
        }
    }
    // The MKV: its languages for the output's metadata, the subtitle tag.
    TDVDItem& mkv = *list.Items(1);
    EXPECT_EQ(mkv.Audio_lan_list[0], "eng");
    EXPECT_EQ(mkv.Audio_lan_list[1], "ger");
    EXPECT_EQ(mkv.Subtitle_lan_list[0], "fre");
    EXPECT_EQ(mkv.S_EXT, "MKV");
    EXPECT_TRUE(mkv.Sub_type); // an MP4 output keeps text subtitles
    // The phone clip is turned; its thumbnail upright (taller than wide:
    // black bars left and right).
    TDVDItem& phone = *list.Items(6);
    EXPECT_NEAR(std::fabs(double(phone.Angle)), 90, 0.5);
    EXPECT_EQ(phone.ico->GetPixel(2, 56), 0u);
    EXPECT_NE(phone.ico->GetPixel(85, 56), 0u);
    // The odd name is kept byte for byte.
    EXPECT_EQ(Last().S_file, odd);
    EXPECT_EQ(Last().outname, "clip \xff\xfe " + std::string(180, 'n'));
}

// A source's first time, which a conversion's times count from (the cues of
// its own subtitle streams do not): an MKV whose times start at 1.4 s, and
// one starting at 0.
TEST_F(TAddFixture, AnItemKeepsWhereItsSourcesTimesStart) {
    const std::string video = "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v mpeg4";
    const std::string late = testsupport::MakeFixture("add-late-start.mkv", video + " -output_ts_offset 1.4");
    const std::string plain = testsupport::MakeFixture("add-start-0.mkv", video);
    ASSERT_FALSE(late.empty());
    ASSERT_FALSE(plain.empty());
    const TAddVideoResult r = Add({late, plain});
    EXPECT_EQ(r.Failed, 0) << r.FailureText;
    ASSERT_EQ(list.Count(), 2);
    EXPECT_NEAR(double(list.Items(0)->SourceStartTime), 1400000, 1000);
    EXPECT_EQ(list.Items(1)->SourceStartTime, 0);
}

// Refusals: short, broken, truncated and hostile files, names that are no
// files, unsupported extensions. They are reported (nine names, then
// "......") and never stop the good files between them.
TEST_F(TAddFixture, BrokenAndHostileFilesAreRefusedAndTheOthersAdded) {
    const std::string good = testsupport::MakeFixture(
        "add-h264.mp4",
        "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i sine=sample_rate=8000:duration=1 "
        "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest");
    const std::string shortClip =
        testsupport::MakeFixture("add-short.mp4", "-f lavfi -i testsrc=size=64x48:rate=25:duration=0.1 -c:v mpeg4");
    const std::string ts = testsupport::MakeFixture(
        "add-clip.ts", "-f lavfi -i testsrc=size=64x48:rate=25:duration=2 -c:v mpeg2video -f mpegts");
    const std::string dir = testsupport::MakeTempDir("addbad");
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir + name, std::ios::binary) << bytes;
        return dir + name;
    };
    std::string noise;
    uint32_t x = 777;
    for (int i = 0; i < 20000; ++i) {
        x = x * 1664525u + 1013904223u;
        noise.push_back(char(x >> 24));
    }
    std::ifstream gin(good, std::ios::binary);
    const std::string goodBytes((std::istreambuf_iterator<char>(gin)), std::istreambuf_iterator<char>());
    std::ifstream tin(ts, std::ios::binary);
    std::string tsBytes((std::istreambuf_iterator<char>(tin)), std::istreambuf_iterator<char>());
    ASSERT_GT(tsBytes.size(), 9000u);
    for (size_t i = tsBytes.size() / 3; i < tsBytes.size() / 3 + 3000; ++i)
        tsBytes[i] = char(0x5a ^ (i * 13));
    // An MP4 whose header claims a huge picture and sample tables past the
    // end: the head of the good file with its sizes scrambled.
    std::string scrambled = goodBytes;
    for (size_t i = 40; i < scrambled.size() && i < 1200; i += 7)
        scrambled[i] = char(0xff);
    const std::string fifo = dir + "pipe.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir + "folder.mkv");

    const std::vector<std::string> bad = {
        shortClip,
        write("text.mp4", "This is not a video at all.\n"),
        write("empty.mkv", ""),
        write("noise.mkv", noise),
        write("head.mp4", goodBytes.substr(0, 3000)),
        write("garbled.ts", tsBytes.substr(0, tsBytes.size() * 2 / 3)),
        write("scrambled.mp4", scrambled),
        write("noextension", goodBytes),
        write("unknown.xyz", goodBytes),
        fifo,
        dir + "folder.mkv",
        dir + "missing.mp4",
    };
    std::vector<std::string> files = {good};
    for (size_t i = 0; i < bad.size(); ++i) {
        files.push_back(bad[i]);
        if (i == 5) files.push_back(ts); // a good file among the bad ones
    }
    const TAddVideoResult r = Add(files);
    // The garbled transport stream may still be usable: the decoder reads past
    // the damage. Everything else bad is refused.
    EXPECT_GE(r.Failed, int(bad.size()) - 2);
    EXPECT_EQ(r.Added + r.Failed, int(files.size()));
    EXPECT_GE(r.Added, 2);
    EXPECT_EQ(list.Items(0)->S_file, good);
    bool tsAdded = false;
    for (int i = 0; i < list.Count(); ++i)
        tsAdded = tsAdded || list.Items(i)->S_file == ts;
    EXPECT_TRUE(tsAdded);
    for (const std::string& f : {shortClip, dir + "text.mp4", dir + "empty.mkv", dir + "noise.mkv", dir + "noextension",
                                 dir + "unknown.xyz", fifo, dir + "folder.mkv", dir + "missing.mp4"})
        EXPECT_NE(std::find(r.FailedNames.begin(), r.FailedNames.end(), f), r.FailedNames.end()) << f;
    // Nine names, then "......".
    EXPECT_EQ(r.FailureText.rfind("\r\r" + r.FailedNames[0] + "\r", 0), 0u);
    if (r.Failed > kReportedFailures) {
        EXPECT_EQ(r.FailureText.substr(r.FailureText.size() - 6), "......");
        EXPECT_EQ(std::count(r.FailureText.begin(), r.FailureText.end(), '\r'), 2 + kReportedFailures);
    }
}

// Files without a picture or sound to convert are refused, not added: no
// usable stream (subtitles or a timecode track alone), a WAV whose data chunk
// is empty. A source named only by its extension gets a visible output name.
TEST_F(TAddFixture, FilesWithoutPictureOrSoundAreRefused) {
    const std::string srt = AddSrt();
    const std::string subs = testsupport::MakeFixture("add-subs-only.mkv", "-i '" + srt + "' -c:s srt");
    // A timecode track alone (a data stream, one second long).
    const std::string timecode = testsupport::MakeFixture(
        "add-timecode.mov", "-f lavfi -i testsrc=size=32x32:rate=10:duration=1 -c:v mpeg4 -timecode 00:00:00:00");
    const std::string attachment =
        testsupport::MakeFixture("add-data-only.mov", "-i '" + timecode + "' -map 0:d -c copy");
    const std::string tone =
        testsupport::MakeFixture("add-tone-bare.wav", "-f lavfi -i sine=sample_rate=8000:duration=1 -c:a pcm_s16le "
                                                      "-map_metadata -1 -fflags +bitexact -flags:a +bitexact");
    std::ifstream in(tone, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    const std::string dir = testsupport::MakeTempDir("addnostream");
    const std::string empty = dir + "no data.wav";
    std::ofstream(empty, std::ios::binary) << bytes.substr(0, data) << std::string("data\0\0\0\0", 8);
    const std::string hidden = dir + ".mp4", dotted = dir + ".holiday.mkv";
    fs::copy_file(testsupport::MakeFixture("add-h264.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f "
                                                           "lavfi -i sine=sample_rate=8000:duration=1 -c:v libx264 "
                                                           "-pix_fmt yuv420p -c:a aac -shortest"),
                  hidden);
    fs::copy_file(hidden, dotted);

    const TAddVideoResult r = Add({subs, attachment, empty, tone, hidden, dotted});
    EXPECT_EQ(r.FailedNames, (std::vector<std::string>{subs, attachment, empty}));
    ASSERT_EQ(r.Added, 3);
    EXPECT_EQ(list.Items(0)->S_file, tone);
    EXPECT_EQ(list.Items(1)->outname, "mp4");
    EXPECT_EQ(list.Items(1)->OUTPUT, "mp4");
    EXPECT_EQ(list.Items(2)->outname, "holiday");
}

// A row of sound alone shows "Unknown" for the source's and the output's
// picture size, not "0 x 0", whatever size the profile gives.
TEST_F(TAddFixture, AudioOnlyRowsShowUnknownSizes) {
    const std::string wav =
        testsupport::MakeFixture("add-tone.wav", "-f lavfi -i sine=sample_rate=8000:duration=1 -c:a pcm_s16le");
    ASSERT_EQ(Add({wav}).Added, 1);
    TRowTexts texts;
    texts.Unknown = "Not known";
    for (int width : {-1, 1280}) {
        SCOPED_TRACE(width);
        Last().Width = width;
        Last().Height = width == -1 ? -1 : 720;
        std::string source, output;
        for (const TRowOp& op : LayoutRow(Last(), 0, TRowState(), TRowHover(), texts, nullptr)) {
            if (op.Kind == TRowOp::okText && op.Rect.Left == 392 && op.Rect.Top == 80) source = op.Text;
            if (op.Kind == TRowOp::okText && op.Rect.Left == 787 && op.Rect.Top == 80) output = op.Text;
        }
        EXPECT_EQ(source, "Not known");
        EXPECT_EQ(output, "Not known");
    }
}

// A name already in the list is skipped (byte for byte: another spelling of
// the same file is added); an unknown duration is accepted.
TEST_F(TAddFixture, DuplicatesAreSkippedAndUnknownDurationsAccepted) {
    const std::string mp4 = testsupport::MakeFixture(
        "add-h264.mp4",
        "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i sine=sample_rate=8000:duration=1 "
        "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest");
    const std::string raw =
        testsupport::MakeFixture("add-raw.m4v", "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v mpeg4 -f m4v");
    const std::string other = fs::path(mp4).parent_path().string() + "/./" + fs::path(mp4).filename().string();
    const TAddVideoResult r = Add({mp4, mp4, other, raw, raw});
    EXPECT_EQ(r.Failed, 0) << r.FailureText;
    EXPECT_EQ(r.Skipped, 2);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Items(1)->S_file, other);
    // Its duration comes from its size and rates (a tiny file: 0 s).
    EXPECT_EQ(list.Items(2)->length, "00:00:00.000");
    // A second call skips what the first added.
    const TAddVideoResult again = Add({mp4, raw});
    EXPECT_EQ(again.Added, 0);
    EXPECT_EQ(again.Skipped, 2);
    EXPECT_EQ(again.FailureText, "\r\r");
}

// The output container decides the subtitle mode; the profile's rate the
// compression button; the copy verdict shows the source size.
TEST_F(TAddFixture, ProfileDecidesSubtitleModeEstimateAndCopy) {
    const std::string srt = AddSrt();
    const std::string mkv =
        testsupport::MakeFixture("add-sub.mkv", "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -i '" + srt +
                                                    "' -map 0:v -map 1:s -c:v libx264 -pix_fmt yuv420p -c:s srt");
    struct {
        TFormat profile;
        bool subType, compress, copy;
    } rows[] = {
        {Profile(".mp4"), true, true, true},           {Profile(".mkv"), true, true, true},
        {Profile(".mp3"), false, true, false},         {Profile(".avi"), false, true, false},
        {Profile(".mp4", 800000), true, false, false},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.profile.Format + " " + std::to_string(row.profile.Video_Bitrate));
        list.Clear();
        profile = row.profile;
        const TAddVideoResult r = Add({mkv});
        ASSERT_EQ(r.Added, 1) << r.FailureText;
        TDVDItem& it = Last();
        EXPECT_EQ(it.Sub_type, row.subType);
        EXPECT_EQ(it.Subtitle_index, -1);
        EXPECT_EQ(r.CompressEnabled, row.compress);
        EXPECT_EQ(it.Size_t == it.Size_s, row.copy) << it.Size_t << " / " << it.Size_s;
        EXPECT_EQ(it.VideoEncoder, "-1"); // upper-cased by the copy rule: no letters
    }
}

// The estimate's arithmetic on a described item.
TEST(AddVideoEstimate, RatesAndSizesFollowTheProfile) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    TAddVideoContext ctx;
    auto item = [] {
        auto it = std::make_unique<TDVDItem>();
        it->S_WIDTH = 1280;
        it->S_HEIGHT = 720;
        it->s_Video_Bitrate = 4000000;
        it->s_Audio_Bitrate = 128000;
        it->s_VideoEncoder = "h264";
        it->StartTime = 0;
        it->EndTime = 3600LL * 1000000;
        return it;
    };
    struct {
        TFormat p;
        bool best;
        int quality;
        bool compress;
        std::string size;
    } rows[] = {
        // Source rate kept: 4000 kbit/s scaled 1:1, h264 to h264: 4000000.
        {Profile(".mp4"), false, 100, true, "1.7 GB"},
        {Profile(".mp4"), false, 50, true, "913 MB"},
        // Explicit rate: 1000000 + 128000 for an hour.
        {Profile(".mp4", 1000000), false, 100, false, "484 MB"},
        // Best quality: 1280 x 720 / 288 x 1000 = 3200000.
        {Profile(".mp4"), true, 100, true, "1.4 GB"},
        // MPEG-4's floor: at least 1280 x 720 / 920 x 1000.
        {Profile(".avi", -1, "mpeg4"), false, 10, true, "485 MB"},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.p.Format + " " + r.p.VideoEncoder + " q" + std::to_string(r.quality));
        auto it = item();
        ctx.Switches.BestQuality = r.best;
        ctx.CompressQuality = r.quality;
        EXPECT_EQ(EstimateOutput(*it, r.p, ctx), r.compress);
        EXPECT_EQ(it->Size_t, r.size);
    }
    // No video: no division by a 0 x 0 picture.
    auto audio = item();
    audio->S_WIDTH = audio->S_HEIGHT = 0;
    audio->s_VideoEncoder.clear();
    ctx.Switches.BestQuality = false;
    ctx.CompressQuality = 100;
    EXPECT_TRUE(EstimateOutput(*audio, Profile(".mp3"), ctx));
    EXPECT_FALSE(audio->Size_t.empty());
}

// Closing the window during a batch ends it after the current step.
namespace {

// A stream's rate as its packets give it (ffprobe's packet list: the sizes
// over the time from the first packet's start to the last one's end), in
// bit/s; 0 when the tool fails.
double PacketRateOf(const std::string& file, int stream) {
    std::string rows;
    if (testsupport::RunCommand("ffprobe -v error -select_streams " + std::to_string(stream) +
                                    " -show_entries packet=pts_time,duration_time,size -of csv=p=0 '" + file + "'",
                                &rows) != 0)
        return 0;
    double bytes = 0, first = 1e18, end = -1e18;
    std::istringstream in(rows);
    for (std::string l; std::getline(in, l);) {
        double pts = 0, duration = 0, size = 0;
        if (std::sscanf(l.c_str(), "%lf,%lf,%lf", &pts, &duration, &size) != 3) continue;
        bytes += size;
        first = std::min(first, pts);
        end = std::max(end, pts + duration);
    }
    return end > first ? bytes * 8 / (end - first) : 0;
}

// The number before " kb/s" on the report line that starts with AKey, in
// bit/s; -1 when there is no such line.
double ShownRate(const std::vector<std::string>& report, const std::string& AKey) {
    for (const std::string& l : report)
        if (l.rfind(AKey + ": ", 0) == 0 && l.find(" kb/s") != std::string::npos)
            return std::atof(l.c_str() + AKey.size() + 2) * 1000;
    return -1;
}

} // namespace

// Each rate is its own stream's, as the item and the media information
// report show it. Matroska and WebM tracks state no rate: the first sound
// track (AAC at 32 kb/s before a Vorbis track near 90 kb/s, or that Vorbis
// track before the AAC one) and the picture show the rates their packets
// measure, within 15 % of what ffprobe's packet list gives, and never the
// other track's or the container's total.
TEST_F(TAddFixture, RatesAreEachStreamsOwn) {
    const std::string picture = "-f lavfi -i testsrc=size=320x240:rate=25:duration=3 ";
    const std::string aac = "-f lavfi -i sine=duration=3 ", noise = "-f lavfi -i anoisesrc=duration=3:amplitude=0.3 ";
    const std::string mpeg4 = "-map 0 -map 1 -map 2 -c:v mpeg4 -b:v 300k ";
    const struct {
        const char* name;
        std::string args;
    } cases[] = {
        {"add-rates-aac-vorbis.mkv",
         picture + aac + noise + mpeg4 + "-c:a:0 aac -b:a:0 32k -c:a:1 libvorbis -b:a:1 96k"},
        {"add-rates-vorbis-aac.mkv",
         picture + noise + aac + mpeg4 + "-c:a:0 libvorbis -b:a:0 96k -c:a:1 aac -b:a:1 32k"},
        {"add-rates-vp8-vorbis.webm", "-f lavfi -i testsrc=size=640x480:rate=25:duration=3 " + noise +
                                          "-c:v libvpx -qmin 2 -qmax 8 -b:v 2M -c:a libvorbis -b:a 96k"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = testsupport::MakeFixture(c.name, c.args);
        const double videoRate = PacketRateOf(file, 0), firstSound = PacketRateOf(file, 1);
        ASSERT_GT(videoRate, 250000) << "above the item's lower limit of 200 kb/s";
        ASSERT_GT(firstSound, 0);
        std::string total;
        ASSERT_EQ(testsupport::RunCommand("ffprobe -v error -show_entries format=bit_rate -of csv=p=0 '" + file + "'",
                                          &total),
                  0);
        for (const bool withInfo : {false, true}) {
            SCOPED_TRACE(withInfo ? "with the information library" : "without it");
            ctx.UseMediaInfo = withInfo;
            list.Clear();
            ASSERT_EQ(Add({file}).Added, 1);
            const TDVDItem& it = Last();
            EXPECT_NEAR(double(it.s_Audio_Bitrate), firstSound, firstSound * 0.15) << "the first track's own rate";
            EXPECT_NEAR(double(it.s_Video_Bitrate), videoRate, videoRate * 0.15) << "the picture's own rate";
            EXPECT_LT(double(it.s_Video_Bitrate), std::atof(total.c_str()) * 0.95) << "not the container's total";
            // The media information report of the same file shows them.
            ASSERT_TRUE(dec.LoadFile(file));
            const std::vector<std::string> report = editing::BuildInfoReport(
                it, dec.FileInfoText(), [](const char* key) { return std::string(key) + ":"; });
            dec.CloseFile();
            EXPECT_NEAR(ShownRate(report, "string_0364"), videoRate, videoRate * 0.15);
            EXPECT_NEAR(ShownRate(report, "string_0371"), firstSound, firstSound * 0.15);
        }
    }
}

TEST_F(TAddFixture, StoppingEndsTheBatchCleanly) {
    const std::string mp4 = testsupport::MakeFixture(
        "add-h264.mp4",
        "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i sine=sample_rate=8000:duration=1 "
        "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest");
    const std::string wav =
        testsupport::MakeFixture("add-tone.wav", "-f lavfi -i sine=sample_rate=8000:duration=1 -c:a pcm_s16le");
    for (int stopAt = 1; stopAt < 12; ++stopAt) {
        SCOPED_TRACE(stopAt);
        list.Clear();
        int steps = 0;
        ctx.Stopped = [&] { return ++steps >= stopAt; };
        const TAddVideoResult r = Add({mp4, wav, mp4 + ""});
        EXPECT_TRUE(r.Stopped || r.Added == 2);
        EXPECT_EQ(r.Failed, 0);
        EXPECT_EQ(list.Count(), r.Added);
        EXPECT_FALSE(dec.FileHandle());
    }
}

// The folder walk: depth first, hidden files included, "*.*" also for names
// without a dot, links to folders not followed (a loop ends).
TEST(AddVideoFolders, WalkAndMasks) {
    const std::string dir = testsupport::MakeTempDir("addwalk");
    fs::create_directories(dir + "sub/deeper");
    for (const char* f : {"a.mp4", ".hidden.mkv", "README", "sub/b.MKV", "sub/deeper/c.wav"})
        std::ofstream(dir + f) << "x";
    fs::create_directory_symlink(dir, dir + "sub/loop");
    std::vector<std::string> all;
    ScanFolder(dir.substr(0, dir.size() - 1), "*.*", all, true);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{dir + ".hidden.mkv", dir + "README", dir + "a.mp4", dir + "sub/b.MKV",
                                             dir + "sub/deeper/c.wav"}));
    std::vector<std::string> flat;
    ScanFolder(dir, "*.mkv;*.wav", flat, false);
    EXPECT_EQ(flat, (std::vector<std::string>{dir + ".hidden.mkv"}));
    std::vector<std::string> none;
    ScanFolder(dir + "missing", "*.*", none, true);
    EXPECT_TRUE(none.empty());

    // Name order, numbers by their value, depth first: the order of
    // numbered parts (the folder's own order is whatever the disk keeps).
    const std::string parts = testsupport::MakeTempDir("addparts");
    fs::create_directories(parts + "part3");
    for (const char* f : {"part10.mp4", "part2.mp4", "Part1.mp4", "part3/a.mp4", "part20.mp4", "part02b.mp4"})
        std::ofstream(parts + f) << "x";
    std::vector<std::string> ordered;
    ScanFolder(parts, "*.*", ordered, true);
    EXPECT_EQ(ordered, (std::vector<std::string>{parts + "Part1.mp4", parts + "part2.mp4", parts + "part02b.mp4",
                                                 parts + "part3/a.mp4", parts + "part10.mp4", parts + "part20.mp4"}));

    const std::tuple<const char*, const char*, bool> masks[] = {
        {"clip.MP4", "*.mp4", true}, {"clip.mp4", "*.mkv;*.mp4", true},
        {"README", "*.*", true},     {"clip.mp4", "c?ip.*", true},
        {"clip.mp4", "*.mp", false}, {"a.b.c", "*.c", true},
        {"abc", "a*c*", true},       {"ab", "a?c", false},
        {"noext", "*.", true},
    };
    for (const auto& [name, mask, ok] : masks)
        EXPECT_EQ(MatchesAnyMask(name, mask), ok) << name << " " << mask;
}
