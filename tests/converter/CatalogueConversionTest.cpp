// The shipped English catalogue converts as a run converts: the command
// line the builders make (GetOutputOptionsx, GetInputOptionsx, DoAddFile)
// for short generated sources runs through the encoder component, and
// ffprobe of the output shows the container, codecs, picture size, frame
// rate, channels and sample rate that the line asks for, exactly the ticked
// audio tracks, the source's display aspect (bars allowed: the picture
// inside them has it) and a length bounded by the source's.
//
// Every entry converts a 160 x 90 MPEG-4 + PCM clip (audio entries a WAV);
// entries whose lines are the same apart from the output name run once.
// The sources that showed faults convert a subset each: an MP3 (one entry
// per container and size kind, one with an added audio file), a 16:9
// H.264 + AAC MP4 (one automatic-size entry per container and video
// encoder, and the vertical frames), an odd-sized (161 x 91) clip (the same
// automatic-size entries) and a portrait clip (the vertical frames, the
// discs and one entry per container; the frames and discs also from a
// phone's turned picture). Pictures are made bright enough everywhere that black bars
// can be told from the picture.
#include "converter/core/CommandLineBuilder.h"
#include "converter/core/ConversionRun.h"
#include "converter/core/ConverterShell.h"
#include "converter/core/ConverterUtils.h"
#include "converter/core/OptionText.h"
#include "converter/core/OutputParameters.h"
#include "converter/core/ProfileCatalogue.h"
#include "converter/core/TaskItemRules.h"
#include "converter/core/TaskSubmission.h"
#include "engine/FFEntryPoints.h"
#include "engine/MyUtils.h"
#include "platform/Bitmap.h"
#include "platform/Files.h"
#include "shell/model/MyType.h"
#include "tests/converter/TaskItemBuilders.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/MediaFixture.h"
#include "transcoder/FFEncode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

using namespace converter;

namespace {

// Luma lifted to 100..227: no part of the picture reads as a black bar.
constexpr const char* kBright = ",lutyuv=y=100+val/2";

struct TSource {
    convtest::TClipFacts Facts;
    double Dar = 0;         // the picture's display aspect; 0: no picture
    std::string AudioCodec; // ffprobe's name of its audio codec
};

TSource AvSource() {
    TSource s;
    s.Facts.File = testsupport::MakeFixture(
        "cat_av2.mkv", std::string("-f lavfi -i testsrc=size=160x90:rate=25:duration=1") + kBright +
                           " -f lavfi -i sine=duration=1:sample_rate=48000 -ac 2 -c:v mpeg4 -c:a pcm_s16le");
    s.Facts.Ext = "MKV";
    s.Facts.Width = 160;
    s.Facts.Height = 90;
    s.Facts.AspectRatio = "16:9";
    s.Facts.VideoEncoder = "mpeg4 (Simple Profile)";
    s.Dar = 16.0 / 9;
    s.AudioCodec = "pcm_s16le";
    return s;
}
TSource WavSource() {
    TSource s;
    s.Facts.File = testsupport::MakeFixture("cat_audio.wav", "-f lavfi -i sine=duration=1:sample_rate=48000 -ac 2");
    s.Facts.Ext = "WAV";
    s.AudioCodec = "pcm_s16le";
    return s;
}
TSource Mp3Source() {
    TSource s;
    s.Facts.File = testsupport::MakeFixture(
        "cat_song.mp3", "-f lavfi -i sine=duration=1:sample_rate=44100 -ac 2 -c:a libmp3lame -b:a 128k");
    s.Facts.Ext = "MP3";
    s.Facts.AudioEncoder = "mp3 (mp3float)";
    s.Facts.SampleRate = 44100;
    s.Facts.AudioBitrate = 128000;
    s.AudioCodec = "mp3";
    return s;
}
// An H.264 + AAC MP4 at 44.1 kHz of the given size.
TSource H264Source(const std::string& name, int w, int h, const std::string& aspect) {
    TSource s;
    s.Facts.File = testsupport::MakeFixture(
        name, "-f lavfi -i testsrc=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=25:duration=1" +
                  kBright +
                  " -f lavfi -i sine=duration=1:sample_rate=44100 -ac 2 -c:v libx264 -preset ultrafast "
                  "-pix_fmt yuv420p -c:a aac -b:a 128k");
    s.Facts.Ext = "MP4";
    s.Facts.Width = w;
    s.Facts.Height = h;
    s.Facts.AspectRatio = aspect;
    s.Facts.VideoEncoder = "h264 (High)";
    s.Facts.VideoBitrate = 300000;
    s.Facts.AudioEncoder = "aac (LC)";
    s.Facts.SampleRate = 44100;
    s.Facts.AudioBitrate = 128000;
    s.Dar = static_cast<double>(w) / h;
    s.AudioCodec = "aac";
    return s;
}
// A phone's portrait video: 320 x 180 pictures shown turned by 90 degrees.
TSource TurnedSource() {
    TSource s = H264Source("cat_turned_src.mp4", 320, 180, "16:9");
    s.Facts.File =
        testsupport::MakeFixture("cat_turned.mp4", "-i '" + s.Facts.File + "' -c copy -metadata:s:v:0 rotate=90");
    s.Facts.Angle = 90;
    s.Dar = 180.0 / 320;
    return s;
}
// 161 x 91 (FFV1 takes odd sizes) with PCM.
TSource OddSource() {
    TSource s;
    s.Facts.File = testsupport::MakeFixture(
        "cat_odd.mkv", std::string("-f lavfi -i testsrc=size=161x91:rate=25:duration=1") + kBright +
                           " -f lavfi -i sine=duration=1:sample_rate=48000 -ac 2 -c:v ffv1 -c:a pcm_s16le");
    s.Facts.Ext = "MKV";
    s.Facts.Width = 161;
    s.Facts.Height = 91;
    s.Facts.AspectRatio = "161:91";
    s.Facts.VideoEncoder = "ffv1";
    s.Facts.VideoBitrate = 2000000;
    s.Dar = 161.0 / 91;
    s.AudioCodec = "pcm_s16le";
    return s;
}

bool CatalogueAudioProfile(const TFormat& f) {
    return f.Width == 0 && f.Height == 0;
}
bool AutoSize(const TFormat& f) {
    return f.Width == -1 && f.Height == -1;
}
bool FrameProfile(const TFormat& f) {
    return f.Zoom != "1" && !f.Zoom.empty();
}

// The last value of an option in the argument vector; "" when absent.
std::string LastValue(const std::vector<std::string>& args, const std::string& name) {
    std::string v;
    for (size_t i = 0; i + 1 < args.size(); i++)
        if (args[i] == name) v = args[i + 1];
    return v;
}
bool HasArg(const std::vector<std::string>& args, const std::string& a) {
    return std::find(args.begin(), args.end(), a) != args.end();
}
// The arguments after the last input (the output options).
std::vector<std::string> OutputArgs(const std::vector<std::string>& args) {
    size_t last = 0;
    for (size_t i = 0; i + 1 < args.size(); i++)
        if (args[i] == "-i") last = i + 2;
    return std::vector<std::string>(args.begin() + static_cast<long>(last), args.end());
}

std::string CodecOfEncoder(const std::string& encoder) {
    const AVCodec* c = ff::avcodec_find_encoder_by_name(encoder.c_str());
    // Names that are no encoder's ("theora") are codec names, which the
    // engine resolves to their encoder.
    return c ? ff::avcodec_get_name(c->id) : encoder;
}

double Rate(const std::string& r) {
    const size_t sep = r.find_first_of("/:");
    if (sep == std::string::npos) return ParseNumber(r, 0);
    const double d = ParseNumber(r.substr(sep + 1), 1);
    return d > 0 ? ParseNumber(r.substr(0, sep), 0) / d : 0;
}

// ffprobe's reading: "format_name", "duration" and, per kind,
// "video.codec_name", "audio.channels", ... of the first stream of that
// kind and "video.count", "audio.count".
std::map<std::string, std::string> CatalogueProbe(const std::string& file) {
    std::string out;
    testsupport::RunCommand("ffprobe -v error -show_entries format=format_name,duration:stream=codec_type,codec_name,"
                            "index,width,height,avg_frame_rate,sample_aspect_ratio,channels,sample_rate -of compact '" +
                                file + "' 2>/dev/null",
                            &out);
    std::map<std::string, std::string> m;
    std::set<std::string> indexes; // an MPEG-TS program lists its streams again
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::map<std::string, std::string> kv = testsupport::CompactFields(line);
        if (kv.count("index") && !indexes.insert(kv["index"]).second) continue;
        if (kv.count("format_name")) {
            m["format_name"] = kv["format_name"];
            m["duration"] = kv["duration"];
        }
        if (!kv.count("codec_type")) continue;
        const std::string type = kv["codec_type"];
        const std::string count = type + ".count";
        m[count] = std::to_string(std::stoi("0" + m[count]) + 1);
        if (m[count] != "1") continue;
        for (const auto& [k, v] : kv)
            m[type + "." + k] = v;
    }
    return m;
}

std::string Field(const std::map<std::string, std::string>& m, const std::string& k, const std::string& d = "") {
    const auto it = m.find(k);
    return it == m.end() ? d : it->second;
}

// The display aspect of the picture inside any black bars of the output's
// first frames (cropdetect's area with the stream's sample aspect).
double PictureAspectInsideBars(const std::string& file, double sar) {
    std::string out;
    testsupport::RunCommand("ffmpeg -v info -nostdin -i '" + file +
                                "' -frames:v 5 -vf cropdetect=limit=24:round=2:reset=0:skip=0 -f null - 2>&1",
                            &out);
    // The last line's area: cropdetect's reading over all frames.
    const size_t at = out.rfind("crop=");
    std::smatch m;
    const std::string last = at == std::string::npos ? std::string() : out.substr(at, 40);
    static const std::regex area("crop=(\\d+):(\\d+):");
    if (!std::regex_search(last, m, area)) return 0;
    const double w = std::stod(m[1]), h = std::stod(m[2]);
    return h > 0 ? w * sar / h : 0;
}

// The demuxer names ffprobe reports for the muxers the catalogue uses.
std::string ExpectedFormat(const std::string& file) {
    const std::string ext = std::filesystem::path(file).extension().string();
    static const std::map<std::string, std::string> byExt = {
        {".mp4", "mp4"},      {".m4v", "mp4"},   {".m4a", "mp4"},  {".mov", "mov"},      {".3gp", "3gp"},
        {".mkv", "matroska"}, {".webm", "webm"}, {".avi", "avi"},  {".mpg", "mpeg"},     {".vob", "mpeg"},
        {".flv", "flv"},      {".gif", "gif"},   {".mp3", "mp3"},  {".wav", "wav"},      {".flac", "flac"},
        {".ogg", "ogg"},      {".ogv", "ogg"},   {".wma", "asf"},  {".wmv", "asf"},      {".ac3", "ac3"},
        {".aac", "aac"},      {".m4b", "mp4"},   {".opus", "ogg"}, {".mka", "matroska"}, {".aiff", "aiff"},
        {".ts", "mpegts"}};
    const auto it = byExt.find(ext);
    return it == byExt.end() ? "?" + ext : it->second;
}

struct TTask {
    std::string Line;
    std::string Output;
    std::vector<int> Ids; // catalogue entries that make this line
    const TSource* Source = nullptr;
    int AudioTracks = 1; // ticked tracks
    std::string Key;     // the line without its file names
};

// Runs the tasks on one encoder component; a run that has not ended after
// ALimit seconds is stopped (the tasks left count as failed).
std::map<int, TTerminateInfo> RunTasks(const std::vector<TTask>& tasks, std::vector<int>& slots, double ALimit) {
    TZOVudodir enc(nullptr);
    enc.SetPreviewBitmap(false);
    std::map<int, TTerminateInfo> ends;
    for (const TTask& t : tasks) {
        const int slot = enc.AddTask(t.Line);
        EXPECT_GE(slot, 0) << "entry " << t.Ids[0] << " refused: " << enc.LastErrMsg() << "\n" << t.Line;
        slots.push_back(slot);
    }
    std::mutex m;
    std::condition_variable cv;
    bool over = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> l(m);
        if (!cv.wait_for(l, std::chrono::duration<double>(ALimit), [&] { return over; })) {
            ADD_FAILURE() << "the run did not end within " << ALimit << " s: stopped";
            l.unlock();
            enc.Stop(false);
        }
    });
    auto last = std::chrono::steady_clock::now();
    enc.SetOnTerminate([&](TObject*, const TTerminateInfo& i) {
        std::lock_guard<std::mutex> l(m);
        ends[i.TaskIndex] = i;
        const auto now = std::chrono::steady_clock::now();
        const double s = std::chrono::duration<double>(now - last).count();
        last = now;
        if (s > 2 && i.TaskIndex >= 0 && i.TaskIndex < static_cast<int>(tasks.size()))
            std::cout << "slow task (" << s << " s): " << tasks[i.TaskIndex].Line << "\n";
    });
    testsupport::SilenceFFmpegLog();
    enc.Start(0);
    {
        std::lock_guard<std::mutex> l(m);
        over = true;
    }
    cv.notify_all();
    watchdog.join();
    enc.SetOnTerminate(nullptr);
    return ends;
}

// What ffprobe must show of a task's output.
void CheckOutput(const TTask& t, const TTerminateInfo* end) {
    const TSource& src = *t.Source;
    ASSERT_NE(end, nullptr) << "no end reported";
    EXPECT_TRUE(end->Finished && !end->Exception) << end->ExceptionMsg;
    const std::vector<std::string> args = OutputArgs(SplitArgs(t.Line));
    const auto p = CatalogueProbe(t.Output);
    EXPECT_NE(Field(p, "format_name", "no output").find(ExpectedFormat(t.Output)), std::string::npos)
        << Field(p, "format_name", "no output");
    // Bounded by the source's length (one second; GIF and MPEG programs
    // round up to whole frames and packs).
    EXPECT_LE(ParseNumber(Field(p, "duration", "0"), 0), 1.6) << "duration " << Field(p, "duration");

    const std::string ext = std::filesystem::path(t.Output).extension().string();
    const bool noVideo = HasArg(args, "-vn");
    const bool noAudio = HasArg(args, "-an");
    if (src.Dar > 0 && !noVideo) {
        EXPECT_EQ(Field(p, "video.count", "0"), "1");
        std::string venc = LastValue(args, "-c:v");
        if (venc.empty()) {
            std::string name, description;
            FindOutputCodecs(ext, 1, name, description);
            venc = name;
        }
        EXPECT_EQ(Field(p, "video.codec_name"), CodecOfEncoder(venc));
        const std::string size = LastValue(args, "-s");
        const std::string shown = Field(p, "video.width") + "x" + Field(p, "video.height");
        if (!size.empty()) {
            EXPECT_EQ(shown, size);
        } else if (LastValue(args, "-target").empty()) {
            EXPECT_EQ(shown, std::to_string(src.Facts.Width) + "x" + std::to_string(src.Facts.Height));
        }
        const std::string fr = LastValue(args, "-r");
        if (ext != ".gif") { // GIF keeps centiseconds
            EXPECT_NEAR(Rate(Field(p, "video.avg_frame_rate")), fr.empty() ? 25 : Rate(fr), 0.05)
                << Field(p, "video.avg_frame_rate");
        }
        // The display aspect is the source's, or the picture inside bars
        // has it (disc targets put a portrait picture in a 4:3 frame). DV
        // and MPEG-2 program streams of disc sizes are left as the
        // profiles make them: their frames are never fitted.
        const bool fixedFrame = ext == ".dv" || ext == ".mpg";
        const double sar = Field(p, "video.sample_aspect_ratio", "1:1") == "0:1"
                               ? 1
                               : Rate(Field(p, "video.sample_aspect_ratio", "1:1"));
        const double w = ParseNumber(Field(p, "video.width"), 0), h = ParseNumber(Field(p, "video.height"), 1);
        const double dar = w * (sar > 0 ? sar : 1) / h;
        if (!fixedFrame && std::abs(dar / src.Dar - 1) > 0.03) {
            const double inside = PictureAspectInsideBars(t.Output, sar > 0 ? sar : 1);
            EXPECT_NEAR(inside / src.Dar, 1, 0.05)
                << "frame " << dar << ", picture " << inside << ", source " << src.Dar;
        }
    } else
        EXPECT_EQ(Field(p, "video.count", "0"), "0");
    if (!noAudio) {
        EXPECT_EQ(Field(p, "audio.count", "0"), std::to_string(t.AudioTracks));
        const std::string aenc = LastValue(args, "-c:a");
        if (aenc == "copy") {
            EXPECT_EQ(Field(p, "audio.codec_name"), src.AudioCodec);
        } else if (!aenc.empty()) {
            EXPECT_EQ(Field(p, "audio.codec_name"), CodecOfEncoder(aenc));
        }
        const std::string ac = LastValue(args, "-ac"), ar = LastValue(args, "-ar"), target = LastValue(args, "-target");
        EXPECT_EQ(Field(p, "audio.channels"), ac.empty() ? "2" : ac);
        // A disc's own rate: 48 kHz on DVD, 44.1 kHz on (S)VCD; Opus and
        // Speex at their own.
        const std::string rate = !ar.empty()                               ? ar
                                 : target.find("dvd") != std::string::npos ? "48000"
                                 : aenc == "libopus"                       ? "48000"
                                 : target.find("vcd") != std::string::npos ? "44100"
                                                                           : std::to_string(src.Facts.SampleRate);
        EXPECT_EQ(Field(p, "audio.sample_rate"), rate);
    } else
        EXPECT_EQ(Field(p, "audio.count", "0"), "0");
}

class CatalogueConversion : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(testsupport::LoadFFmpeg()); }
    void SetUp() override {
        cat = ReadCatalogueFile(std::string(MOVANTA_SOURCE_DIR) + "/resources/format/" + CatalogueFileName("en"));
        ASSERT_EQ(cat.Status, TCatalogueStatus::csLoaded) << cat.Error;
        outDir = testsupport::MakeTempDir("cmdl_catalogue_" +
                                          std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        dialog.AudioEncoderChoices = {"Auto"};
        dialog.NormText = "PAL";
        run.Command.OutputFolder = outDir;
    }
    void TearDown() override { std::filesystem::remove_all(outDir); }

    // The run's command line of entry f for the source, built as a run
    // builds it. Pictures from 1280 x 720 up are made for one frame of the
    // profile's rate (25 fps when it keeps the source's): their encoders
    // need up to seconds per frame under the sanitizers. (An MPEG program
    // stream states no frame rate before its third frame: the DVD sizes
    // convert the whole second.)
    TTask Build(const TSource& src, const TFormat& f, TOutputDialogState d, std::unique_ptr<TDVDItem>* AItem = nullptr,
                const std::function<void(TDVDItem&)>& AEdit = nullptr) {
        auto item = convtest::ClipItem(src.Facts, f);
        if (static_cast<long long>(f.Width) * f.Height >= 1280 * 720) {
            const double fps = f.Frame_Rate > 0 ? f.Frame_Rate : 25;
            item->Clip = true;
            item->StartTime = 0;
            item->EndTime = static_cast<int64_t>(1000000 / fps);
        }
        if (AEdit) AEdit(*item);
        TTask t;
        t.Source = &src;
        t.Ids = {f.ID};
        TOutputOptionsx out;
        EXPECT_TRUE(GetOutputOptionsx(*item, d, texts, run.Command, out)) << f.ID;
        const TInputOptionsx in = GetInputOptionsx(*item);
        TDoAddFileEnv env;
        env.ProfileContainer = f.Format;
        env.ProfileResolution = f.Resolution;
        env.AudioFilesFilter = AudioFilesFilter();
        t.Line = DoAddFile(run, *item, 0, in, out, std::string(), env);
        t.Output = out.Filename;
        t.Key = in.options + "|" + run.LastOutputOptions + "|" + run.LastExtraInputs + "|" +
                std::filesystem::path(out.Filename).extension().string();
        t.AudioTracks = 0;
        for (bool c : item->Audio_list_check)
            t.AudioTracks += c ? 1 : 0;
        if (AItem) *AItem = std::move(item);
        return t;
    }

    void RunAndCheck(const std::vector<TTask>& tasks, double ALimit) {
        std::vector<int> slots;
        const std::map<int, TTerminateInfo> ends = RunTasks(tasks, slots, ALimit);
        for (size_t k = 0; k < tasks.size(); k++) {
            const TTask& t = tasks[k];
            std::string ids;
            for (int id : t.Ids)
                ids += " " + std::to_string(id);
            SCOPED_TRACE("entries" + ids + " from " + std::filesystem::path(t.Source->Facts.File).filename().string() +
                         "\n" + t.Line);
            if (slots[k] < 0) continue;
            const auto end = ends.find(slots[k]);
            CheckOutput(t, end == ends.end() ? nullptr : &end->second);
        }
    }

    TCatalogueParse cat;
    std::string outDir;
    TOutputDialogState dialog;
    TOptionTexts texts;
    TRunState run;
};

} // namespace

TEST_F(CatalogueConversion, EveryEntryConverts) {
    const TSource av = AvSource(), audio = WavSource();
    // Lines that differ only in bit rates, picture size and aspect run once,
    // at the smallest picture of their group (the 4K encoders would take
    // minutes); the group's other entries must build the same line apart
    // from those values.
    std::vector<TTask> tasks;
    std::vector<long long> areas;
    std::map<std::string, size_t> byShape;
    const std::regex varying("(-b:v|-b:a|-s|-aspect) [^ ]+");
    for (const TFormat& f : cat.Entries) {
        const TSource& src = CatalogueAudioProfile(f) ? audio : av;
        std::unique_ptr<TDVDItem> item;
        TTask t = Build(src, f, dialog, &item);
        const std::string keyed = std::regex_replace(t.Key, varying, "$1 *");
        const long long area = static_cast<long long>(std::max(1, item->Width)) * std::max(1, item->Height);
        const auto known = byShape.find(keyed);
        if (known != byShape.end()) {
            TTask& k = tasks[known->second];
            k.Ids.push_back(f.ID);
            run.Command.GivenOutputNames.erase(t.Output);
            if (area < areas[known->second]) {
                areas[known->second] = area;
                run.Command.GivenOutputNames.erase(k.Output);
                k.Line = t.Line;
                k.Output = t.Output;
                run.Command.GivenOutputNames.insert(t.Output);
            }
            continue;
        }
        byShape[keyed] = tasks.size();
        areas.push_back(area);
        tasks.push_back(t);
    }
    std::cout << cat.Entries.size() << " entries, " << tasks.size() << " distinct command lines\n";
    RunAndCheck(tasks, 900);
}

// The sources that showed faults, each with the entries that showed them.
TEST_F(CatalogueConversion, SourcesThatShowedFaults) {
    const TSource mp3 = Mp3Source(), wide = H264Source("cat_wide.mp4", 320, 180, "16:9"), odd = OddSource(),
                  tall = H264Source("cat_tall.mp4", 90, 160, "9:16"), turned = TurnedSource();
    std::vector<TTask> tasks;
    std::set<std::string> seen;
    auto add = [&](const TSource& src, const TFormat& f, const std::string& kind) {
        if (!seen.insert(src.Facts.File + "|" + kind).second) return;
        // A picture alone (GIF) of a source without one is left out before
        // the run (RunTasksTest covers the message).
        if (src.Dar == 0 && PictureOnlyOutput(f.Format)) return;
        tasks.push_back(Build(src, f, dialog));
    };
    for (const TFormat& f : cat.Entries) {
        const std::string shape = CatalogueAudioProfile(f) ? "audio" : AutoSize(f) ? "auto" : "fixed";
        // The MP3: one entry per container and kind of size (device
        // profiles have a fixed size).
        add(mp3, f, f.Format + shape);
        if (CatalogueAudioProfile(f)) continue;
        // The 16:9 and odd-sized sources: one automatic-size entry per
        // container and video encoder (MKV and FLV keep the AAC track by
        // copying it), and every profile frame.
        if (AutoSize(f) || FrameProfile(f)) {
            const std::string kind = f.Format + UpperAscii(f.VideoEncoder) + (FrameProfile(f) ? f.Zoom : "");
            add(wide, f, kind);
            if (!FrameProfile(f)) add(odd, f, kind);
        }
        // The portrait source: the frames, the discs and one entry per
        // container.
        if (FrameProfile(f) || f.Format == ".vob" || f.Format == ".vcd" || f.Format == ".svcd") {
            add(tall, f, std::to_string(f.ID));
            add(turned, f, std::to_string(f.ID));
        } else
            add(tall, f, f.Format);
    }
    // The MP3 with an added audio file and a fixed-size video profile: the
    // added track is padded only along a picture, so the output ends.
    for (const TFormat& f : cat.Entries)
        if (f.Format == ".mp4" && !AutoSize(f) && !CatalogueAudioProfile(f) && !FrameProfile(f)) {
            const std::string dub = testsupport::MakeFixture(
                "cat_dub.m4a", "-f lavfi -i sine=frequency=600:duration=1:sample_rate=44100 -ac 2 -c:a aac");
            tasks.push_back(Build(mp3, f, dialog, nullptr, [&](TDVDItem& i) {
                i.Audio_list.Add("* " + dub);
                i.Audio_lan_list.Add("");
                i.Audio_list_check.push_back(true);
            }));
            break;
        }
    std::cout << tasks.size() << " command lines\n";
    RunAndCheck(tasks, 600);
}

// The quality slider's levels with VBR change the size for every encoder
// that has a quality scale: the knob at the "Better" end (the right one)
// makes a bigger file than at the "Smaller" end (the left one).
TEST_F(CatalogueConversion, VbrLevelsChangeTheSize) {
    const TSource wide = H264Source("cat_wide.mp4", 320, 180, "16:9");
    std::vector<TTask> tasks;
    std::vector<std::string> encoders;
    for (const std::string enc : {"H264", "H265", "VP9", "AV1", "XVID"}) {
        const TFormat* f = nullptr;
        for (const TFormat& e : cat.Entries)
            if (AutoSize(e) && UpperAscii(e.VideoEncoder) == enc) {
                f = &e;
                break;
            }
        if (!f) {
            ADD_FAILURE() << "no automatic-size entry with " << enc;
            continue;
        }
        for (int level : {QuickSetLevelAt(kQuickSetRight), QuickSetLevelAt(kQuickSetLeft)}) {
            TOutputDialogState d = dialog;
            d.VbrDown = true;
            d.QuickSetLevel = level;
            // Silent (-an): the sizes are the picture's alone.
            tasks.push_back(Build(wide, *f, d, nullptr, [](TDVDItem& i) { i.Audio_Volume = 0; }));
        }
        encoders.push_back(enc);
    }
    std::vector<int> slots;
    const std::map<int, TTerminateInfo> ends = RunTasks(tasks, slots, 300);
    for (size_t k = 0; k + 1 < tasks.size(); k += 2) {
        SCOPED_TRACE(encoders[k / 2] + "\n" + tasks[k].Line + "\n" + tasks[k + 1].Line);
        const int64_t better = plat::FileSize(tasks[k].Output), smaller = plat::FileSize(tasks[k + 1].Output);
        EXPECT_GT(smaller, 0);
        EXPECT_GT(better, smaller * 5 / 4) << better << " (Better) and " << smaller << " (Smaller) bytes";
    }
}

namespace {

// The first catalogue entry of a container with the automatic size.
const TFormat* AutoEntry(const TCatalogueParse& cat, const std::string& AFormat) {
    for (const TFormat& e : cat.Entries)
        if (e.Format == AFormat && AutoSize(e) && !FrameProfile(e)) return &e;
    return nullptr;
}

// ffprobe's stream lines of one kind ("audio", "subtitle", "video").
std::vector<std::map<std::string, std::string>> ProbeStreamsOfKind(const std::string& file, const std::string& kind) {
    std::string out;
    testsupport::RunCommand("ffprobe -v error -show_entries stream=codec_type,codec_name,width,height,"
                            "sample_aspect_ratio,display_aspect_ratio,avg_frame_rate -of compact '" +
                                file + "' 2>/dev/null",
                            &out);
    std::vector<std::map<std::string, std::string>> r;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        auto kv = testsupport::CompactFields(line);
        if (kv["codec_type"] == kind) r.push_back(kv);
    }
    return r;
}

// The video packets of a file, one md5 line each (time base and sizes too).
std::string VideoPacketHashes(const std::string& file) {
    std::string out;
    testsupport::RunCommand("ffmpeg -v error -nostdin -i '" + file + "' -map 0:v:0 -c copy -f framemd5 - 2>/dev/null",
                            &out);
    std::string packets;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') packets += line.substr(line.rfind(',') + 1) + "\n";
    return packets;
}

} // namespace

// A two-language MKV with a text subtitle, both tracks and the subtitle
// ticked: AVI holds both tracks, WebM both and the subtitle as WebVTT.
TEST_F(CatalogueConversion, TickedTracksGoIntoAviAndWebm) {
    const std::string srt = outDir + "/cues.srt";
    {
        std::ofstream f(srt);
        f << "1\n00:00:00,100 --> 00:00:00,900\nHello\n";
    }
    TSource src = AvSource();
    src.Facts.File = testsupport::MakeFixture(
        "cat_two_languages.mkv",
        std::string("-f lavfi -i testsrc=size=160x90:rate=25:duration=1") + kBright +
            " -f lavfi -i sine=frequency=300:duration=1:sample_rate=48000 -f lavfi -i "
            "sine=frequency=900:duration=1:sample_rate=48000 -i '" +
            srt +
            "' -map 0 -map 1 -map 2 -map 3 -ac 2 -c:v mpeg4 -c:a ac3 -c:s srt -metadata:s:a:0 language=eng "
            "-metadata:s:a:1 language=ger");
    src.AudioCodec = "ac3";
    struct TCase {
        const char* Format;
        size_t Subtitles;
        const char* SubtitleCodec;
    };
    const TCase cases[] = {{".avi", 0, ""}, {".webm", 1, "webvtt"}};
    std::vector<TTask> tasks;
    for (const TCase& c : cases) {
        const TFormat* f = AutoEntry(cat, c.Format);
        ASSERT_NE(f, nullptr) << c.Format;
        tasks.push_back(Build(src, *f, dialog, nullptr, [](TDVDItem& i) {
            i.s_AudioEncoder = "ac3";
            i.Audio_list.Clear();
            i.Audio_list.Add("English ac3,1");
            i.Audio_list.Add("German ac3,2");
            i.Audio_lan_list.Clear();
            i.Audio_lan_list.Add("eng");
            i.Audio_lan_list.Add("ger");
            i.Audio_list_check = {true, true};
            i.Subtitle_list.Clear();
            i.Subtitle_list.Add("English subrip,3");
            i.Subtitle_lan_list.Clear();
            i.Subtitle_lan_list.Add("eng");
            i.Subtitle_list_check = {true};
            i.Subtitle_index = 0;
            i.Sub_type = true;
        }));
    }
    std::vector<int> slots;
    RunTasks(tasks, slots, 300);
    for (size_t k = 0; k < tasks.size(); k++) {
        SCOPED_TRACE(tasks[k].Line);
        EXPECT_EQ(ProbeStreamsOfKind(tasks[k].Output, "video").size(), 1u);
        EXPECT_EQ(ProbeStreamsOfKind(tasks[k].Output, "audio").size(), 2u);
        const auto subtitles = ProbeStreamsOfKind(tasks[k].Output, "subtitle");
        ASSERT_EQ(subtitles.size(), cases[k].Subtitles);
        if (!subtitles.empty()) EXPECT_EQ(subtitles[0].at("codec_name"), cases[k].SubtitleCodec);
    }
}

// MPG in a DVD frame: a portrait picture is fitted with bars in a 4:3
// frame (as a DVD is), and the frame's norm gives the rate: 25 fps at
// 720 x 576, 29.97 at 720 x 480, whatever the source's 30 fps.
TEST_F(CatalogueConversion, MpgFitsPortraitPicturesAtTheNormsRate) {
    TSource tall = H264Source("cat_tall.mp4", 90, 160, "9:16");
    tall.Facts.File = testsupport::MakeFixture(
        "cat_tall30.mp4", std::string("-f lavfi -i testsrc=size=90x160:rate=30:duration=1") + kBright +
                              " -f lavfi -i sine=duration=1:sample_rate=44100 -ac 2 -c:v libx264 -preset ultrafast "
                              "-pix_fmt yuv420p -c:a aac -b:a 128k");
    tall.Facts.FrameRate = 30;
    const TFormat* mpg = nullptr;
    for (const TFormat& e : cat.Entries)
        if (e.Format == ".mpg") mpg = &e;
    ASSERT_NE(mpg, nullptr);
    struct TCase {
        int Height;
        double Rate;
    };
    const TCase cases[] = {{576, 25}, {480, 30000.0 / 1001}};
    std::vector<TTask> tasks;
    for (const TCase& c : cases)
        tasks.push_back(Build(tall, *mpg, dialog, nullptr, [&](TDVDItem& i) {
            i.s_Frame_Rate = 30;
            i.Width = 720;
            i.Height = c.Height;
        }));
    std::vector<int> slots;
    RunTasks(tasks, slots, 300);
    for (size_t k = 0; k < tasks.size(); k++) {
        SCOPED_TRACE(tasks[k].Line);
        const auto video = ProbeStreamsOfKind(tasks[k].Output, "video");
        ASSERT_EQ(video.size(), 1u);
        EXPECT_EQ(video[0].at("width") + "x" + video[0].at("height"), "720x" + std::to_string(cases[k].Height));
        EXPECT_EQ(video[0].at("display_aspect_ratio"), "4:3");
        EXPECT_NEAR(Rate(video[0].at("avg_frame_rate")), cases[k].Rate, 0.01);
        const double sar = Rate(video[0].at("sample_aspect_ratio"));
        EXPECT_NEAR(PictureAspectInsideBars(tasks[k].Output, sar) / (9.0 / 16), 1, 0.06);
    }
}

// The copy badge: an item isCopy holds for goes out with its picture's
// packets as they are; the sound as the profile says.
TEST_F(CatalogueConversion, CopyBadgeItemsCopyThePicture) {
    const TSource wide = H264Source("cat_wide.mp4", 320, 180, "16:9");
    const TFormat* mp4 = AutoEntry(cat, ".mp4");
    ASSERT_NE(mp4, nullptr);
    std::unique_ptr<TDVDItem> item;
    std::vector<TTask> tasks{Build(wide, *mp4, dialog, &item, [](TDVDItem& i) {
        i.s_VideoEncoder = "h264"; // the codec's name, as adding a file gives it
        TOutputSwitches switches;
        ASSERT_TRUE(isCopy(i, i.EXT, 100, switches)) << "no copy badge";
    })};
    std::vector<int> slots;
    RunTasks(tasks, slots, 300);
    SCOPED_TRACE(tasks[0].Line);
    const std::string source = VideoPacketHashes(wide.Facts.File);
    EXPECT_FALSE(source.empty());
    EXPECT_EQ(VideoPacketHashes(tasks[0].Output), source);
    EXPECT_EQ(ProbeStreamsOfKind(tasks[0].Output, "audio").size(), 1u);
}

// The copy badge follows the trim: a row of one clip from a key frame
// keeps it; a row of two clips loses it, and each of its clips, built as
// the run builds them, goes out re-encoded.
TEST_F(CatalogueConversion, CopyBadgeFollowsTheClips) {
    const TSource wide = H264Source("cat_wide.mp4", 320, 180, "16:9");
    const TFormat* mp4 = AutoEntry(cat, ".mp4");
    ASSERT_NE(mp4, nullptr);
    struct TCase {
        const char* Name;
        std::vector<std::string> Clips; // start,end in microseconds
        bool Copy;
    };
    const TCase cases[] = {{"plain item", {}, true},
                           {"one clip from the first key frame", {"0,500000"}, true},
                           {"two clips", {"0,400000", "600000,900000"}, false}};
    TOutputSwitches switches;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::unique_ptr<TDVDItem> item;
        Build(wide, *mp4, dialog, &item);
        item->s_VideoEncoder = "h264";
        for (const std::string& clip : c.Clips)
            item->ClipList.Add(clip);
        if (c.Clips.size() == 1) {
            item->Clip = true;
            item->StartTime = 0;
            item->EndTime = 500000;
        } else if (c.Clips.size() > 1)
            item->Clip = true; // a row of several clips keeps its start at 0
        EXPECT_EQ(isCopy(*item, item->EXT, 100, switches), c.Copy);
    }
    // The two-clip row's clips as the run builds them: a clip from 0 starts
    // at 100 us, each from its own start.
    const std::string source = VideoPacketHashes(wide.Facts.File);
    ASSERT_FALSE(source.empty());
    std::vector<TTask> tasks;
    const int64_t starts[] = {100, 600000}, ends[] = {400000, 900000};
    for (int k = 0; k < 2; k++)
        tasks.push_back(Build(wide, *mp4, dialog, nullptr, [&](TDVDItem& i) {
            i.s_VideoEncoder = "h264";
            i.ClipList.Add("0,400000");
            i.ClipList.Add("600000,900000");
            i.ClipListIndex = k;
            i.Clip = true;
            i.StartTime = starts[k];
            i.EndTime = ends[k];
            EXPECT_FALSE(isCopy(i, i.EXT, 100, switches)) << "clip " << k;
        }));
    std::vector<int> slots;
    RunTasks(tasks, slots, 300);
    for (const TTask& t : tasks) {
        SCOPED_TRACE(t.Line);
        const std::string clip = VideoPacketHashes(t.Output);
        ASSERT_FALSE(clip.empty());
        EXPECT_EQ(source.find(clip.substr(0, clip.find('\n') + 1)), std::string::npos)
            << "the clip's first picture is a packet of the source";
    }
}

// A crop is the crop rounded down to even with square pixels, of an odd-
// sized source too, never a rescale: 267 x 200 gives 266 x 200; a portrait
// 91 x 161 gives 90 x 160.
TEST_F(CatalogueConversion, CropsAreRoundedDownToEvenWithSquarePixels) {
    TSource odd = OddSource();
    odd.Facts.File = testsupport::MakeFixture(
        "cat_odd641.mkv", std::string("-f lavfi -i testsrc=size=641x361:rate=25:duration=0.2") + kBright +
                              " -f lavfi -i sine=duration=0.2:sample_rate=48000 -ac 2 -c:v ffv1 -c:a pcm_s16le");
    odd.Facts.Width = 641;
    odd.Facts.Height = 361;
    odd.Facts.AspectRatio = "641:361";
    TSource even = odd;
    even.Facts.File = testsupport::MakeFixture(
        "cat_even640.mkv", std::string("-f lavfi -i testsrc=size=640x360:rate=25:duration=0.2") + kBright +
                               " -f lavfi -i sine=duration=0.2:sample_rate=48000 -ac 2 -c:v ffv1 -c:a pcm_s16le");
    even.Facts.Width = 640;
    even.Facts.Height = 360;
    even.Facts.AspectRatio = "16:9";
    const TFormat* mp4 = AutoEntry(cat, ".mp4");
    ASSERT_NE(mp4, nullptr);
    struct TCase {
        const TSource* Source;
        int Left, Top, Width, Height;
        const char* Output;
    };
    const TCase cases[] = {{&odd, 78, 39, 267, 200, "266x200"},
                           {&even, 78, 39, 267, 200, "266x200"},
                           {&odd, 100, 50, 91, 161, "90x160"},
                           {&even, 100, 50, 91, 161, "90x160"}};
    std::vector<TTask> tasks;
    for (const TCase& c : cases)
        tasks.push_back(Build(*c.Source, *mp4, dialog, nullptr, [&](TDVDItem& i) {
            i.Crop = true;
            i.left = c.Left;
            i.top = c.Top;
            i.right = c.Left + c.Width;
            i.bottom = c.Top + c.Height;
            i.AspectRatio = std::to_string(c.Width) + ":" + std::to_string(c.Height);
        }));
    std::vector<int> slots;
    RunTasks(tasks, slots, 300);
    for (size_t k = 0; k < tasks.size(); k++) {
        SCOPED_TRACE(tasks[k].Line);
        const auto video = ProbeStreamsOfKind(tasks[k].Output, "video");
        ASSERT_EQ(video.size(), 1u);
        EXPECT_EQ(video[0].at("width") + "x" + video[0].at("height"), cases[k].Output);
        const std::string sar = video[0].count("sample_aspect_ratio") ? video[0].at("sample_aspect_ratio") : "";
        EXPECT_TRUE(sar == "1:1" || sar == "N/A" || sar == "0:1") << sar;
    }
}
