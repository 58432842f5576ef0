// Every profile of the shipped English catalogue converts: the command line
// the builder makes for a short generated source (an audio-only one for
// audio profiles) runs through the encoder component, and ffprobe of the
// output shows the container, codecs, picture size, frame rate, channels
// and sample rate that the line asks for (and the profile's picture width).
// Entries whose lines are the same apart from the output name run once.
#include "converter/core/CommandLineBuilder.h"
#include "converter/core/ConverterUtils.h"
#include "converter/core/ProfileCatalogue.h"
#include "engine/FFEntryPoints.h"
#include "engine/MyUtils.h"
#include "transcoder/FFEncode.h"
#include "platform/Bitmap.h"
#include "shell/model/MyType.h"
#include "tests/converter/TaskItemBuilders.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

using namespace converter;

namespace {

struct TSource {
    std::string File;
    bool Video = false;
};

// A one-second 160 x 90 MPEG-4 picture at 25 fps with 48 kHz stereo PCM, and
// one second of 48 kHz stereo PCM.
TSource AvSource() {
    return {testsupport::MakeFixture("cat_av.mkv", "-f lavfi -i testsrc=size=160x90:rate=25:duration=1 -f lavfi -i "
                                                   "sine=duration=1:sample_rate=48000 -ac 2 -c:v mpeg4 -c:a pcm_s16le"),
            true};
}
TSource AudioSource() {
    return {testsupport::MakeFixture("cat_audio.wav", "-f lavfi -i sine=duration=1:sample_rate=48000 -ac 2"), false};
}

// The item a file of the source becomes when the profile is picked.
std::unique_ptr<TDVDItem> ItemFor(const TSource& src, const TFormat& f) {
    return convtest::PcmClipItem(src.File, src.Video, f);
}

// The last value of an option in the argument vector; "" when absent.
std::string LastValue(const std::vector<std::string>& args, const std::string& name) {
    std::string v;
    for (size_t i = 0; i + 1 < args.size(); i++)
        if (args[i] == name) v = args[i + 1];
    return v;
}

std::string CodecOfEncoder(const std::string& encoder) {
    const AVCodec* c = ff::avcodec_find_encoder_by_name(encoder.c_str());
    // Names that are no encoder's ("theora") are codec names, which the
    // engine resolves to their encoder.
    return c ? ff::avcodec_get_name(c->id) : encoder;
}

// ffprobe's reading: "format_name" and, per kind, "video.codec_name",
// "audio.channels", ... of the first stream of that kind and "video.count".
std::map<std::string, std::string> CatalogueProbe(const std::string& file) {
    std::string out;
    testsupport::RunCommand("ffprobe -v error -show_entries format=format_name:stream=codec_type,codec_name,width,"
                            "height,avg_frame_rate,channels,sample_rate -of compact '" +
                                file + "' 2>/dev/null",
                            &out);
    std::map<std::string, std::string> m;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("program|", 0) == 0) continue; // an MPEG-TS program repeats its streams
        std::map<std::string, std::string> kv = testsupport::CompactFields(line);
        if (kv.count("format_name")) m["format_name"] = kv["format_name"];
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

double Rate(const std::string& r) {
    const size_t slash = r.find('/');
    if (slash == std::string::npos) return ParseNumber(r, 0);
    const double d = ParseNumber(r.substr(slash + 1), 1);
    return d > 0 ? ParseNumber(r.substr(0, slash), 0) / d : 0;
}

// The demuxer names ffprobe reports for the muxers the catalogue uses.
std::string ExpectedFormat(const std::string& file) {
    const std::string ext = std::filesystem::path(file).extension().string();
    static const std::map<std::string, std::string> byExt = {
        {".mp4", "mp4"}, {".m4v", "mp4"}, {".m4a", "mp4"}, {".mov", "mov"},   {".3gp", "3gp"},
        {".mkv", "matroska"}, {".webm", "webm"}, {".avi", "avi"}, {".mpg", "mpeg"}, {".vob", "mpeg"},
        {".flv", "flv"}, {".gif", "gif"}, {".mp3", "mp3"}, {".wav", "wav"}, {".flac", "flac"},
        {".ogg", "ogg"}, {".ogv", "ogg"}, {".wma", "asf"}, {".wmv", "asf"}, {".ac3", "ac3"}, {".aac", "aac"},
        {".m4b", "mp4"}, {".opus", "ogg"}, {".mka", "matroska"}, {".aiff", "aiff"}, {".ts", "mpegts"}};
    const auto it = byExt.find(ext);
    return it == byExt.end() ? "?" + ext : it->second;
}

struct TTask {
    std::string Line;
    std::string Output;
    std::vector<int> Ids; // catalogue entries that make this line
    TSource Source;
};

} // namespace

TEST(CatalogueConversion, EveryEntryConverts) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    const TCatalogueParse cat =
        ReadCatalogueFile(std::string(MOVANTA_SOURCE_DIR) + "/resources/format/" + CatalogueFileName("en"));
    ASSERT_EQ(cat.Status, TCatalogueStatus::csLoaded) << cat.Error;
    const TSource av = AvSource(), audio = AudioSource();
    const std::string outDir = testsupport::MakeTempDir("cmdl_catalogue");

    TOutputDialogState dialog;
    dialog.AudioEncoderChoices = {"Auto"};
    dialog.NormText = "PAL";
    TOptionTexts texts;
    TCommandRunState run;
    run.OutputFolder = outDir;
    // Lines that differ only in bit rates, picture size and aspect run once,
    // at the smallest picture of their group (the 4K encoders would take
    // minutes); the group's other entries must build the same line apart
    // from those values.
    std::vector<TTask> tasks;
    std::vector<long long> areas;
    std::map<std::string, size_t> byShape;
    const std::regex varying("(-b:v|-b:a|-s|-aspect) [^ ]+");
    for (const TFormat& f : cat.Entries) {
        const bool audioProfile = f.Width == 0 && f.Height == 0;
        const TSource& src = audioProfile ? audio : av;
        auto item = ItemFor(src, f);
        // Pictures from 1280 x 720 up are made for one frame of the
        // profile's rate (25 fps when it keeps the source's): their encoders
        // need up to seconds per frame under the sanitizers. (An MPEG program
        // stream states no frame rate before its third frame: the DVD sizes
        // convert the whole second.)
        if (static_cast<long long>(f.Width) * f.Height >= 1280 * 720) {
            const double fps = f.Frame_Rate > 0 ? f.Frame_Rate : 25;
            item->Clip = true;
            item->StartTime = 0;
            item->EndTime = static_cast<int64_t>(1000000 / fps);
        }
        TOutputOptionsx out;
        ASSERT_TRUE(GetOutputOptionsx(*item, dialog, texts, run, out)) << f.ID;
        const TInputOptionsx in = GetInputOptionsx(*item);
        const std::string key = in.options + "|" + std::regex_replace(out.options, varying, "$1 *") + "|" +
                                std::filesystem::path(out.Filename).extension().string();
        const long long area = static_cast<long long>(std::max(1, item->Width)) * std::max(1, item->Height);
        const auto known = byShape.find(key);
        if (known != byShape.end()) {
            TTask& t = tasks[known->second];
            t.Ids.push_back(f.ID);
            run.GivenOutputNames.erase(out.Filename);
            if (area < areas[known->second]) {
                areas[known->second] = area;
                t.Line = TaskCommandLine(in, out);
                run.GivenOutputNames.erase(t.Output);
                t.Output = out.Filename;
                run.GivenOutputNames.insert(out.Filename);
            }
            continue;
        }
        byShape[key] = tasks.size();
        areas.push_back(area);
        tasks.push_back({TaskCommandLine(in, out), out.Filename, {f.ID}, src});
    }
    std::cout << cat.Entries.size() << " entries, " << tasks.size() << " distinct command lines\n";

    TZOVudodir enc(nullptr);
    enc.SetPreviewBitmap(false);
    std::map<int, TTerminateInfo> ends;
    std::vector<int> slots;
    for (const TTask& t : tasks) {
        const int slot = enc.AddTask(t.Line);
        EXPECT_GE(slot, 0) << "entry " << t.Ids[0] << " refused: " << enc.LastErrMsg() << "\n" << t.Line;
        slots.push_back(slot);
    }
    auto last = std::chrono::steady_clock::now();
    enc.SetOnTerminate([&](TObject*, const TTerminateInfo& i) {
        ends[i.TaskIndex] = i;
        const auto now = std::chrono::steady_clock::now();
        const double s = std::chrono::duration<double>(now - last).count();
        last = now;
        if (s > 2 && i.TaskIndex >= 0 && i.TaskIndex < static_cast<int>(tasks.size()))
            std::cout << "slow task (" << s << " s): " << tasks[i.TaskIndex].Line << "\n";
    });
    testsupport::SilenceFFmpegLog();
    enc.Start(0);
    enc.SetOnTerminate(nullptr);

    for (size_t k = 0; k < tasks.size(); k++) {
        const TTask& t = tasks[k];
        std::string ids;
        for (int id : t.Ids)
            ids += " " + std::to_string(id);
        SCOPED_TRACE("entries" + ids + "\n" + t.Line);
        if (slots[k] < 0) continue;
        const auto end = ends.find(slots[k]);
        ASSERT_NE(end, ends.end());
        EXPECT_TRUE(end->second.Finished && !end->second.Exception) << end->second.ExceptionMsg;
        const std::vector<std::string> args = SplitArgs(t.Line);
        const auto p = CatalogueProbe(t.Output);
        EXPECT_NE(p.count("format_name") ? p.at("format_name").find(ExpectedFormat(t.Output)) : std::string::npos,
                  std::string::npos)
            << (p.count("format_name") ? p.at("format_name") : "no output");
        const bool noVideo = std::find(args.begin(), args.end(), "-vn") != args.end();
        const bool noAudio = std::find(args.begin(), args.end(), "-an") != args.end();
        if (t.Source.Video && !noVideo) {
            std::string venc = LastValue(args, "-c:v");
            if (venc.empty()) {
                std::string name, description;
                FindOutputCodecs(std::filesystem::path(t.Output).extension().string(), 1, name, description);
                venc = name;
            }
            EXPECT_EQ(p.count("video.codec_name") ? p.at("video.codec_name") : "", CodecOfEncoder(venc));
            const std::string size = LastValue(args, "-s");
            const std::string shown = p.count("video.width") ? p.at("video.width") + "x" + p.at("video.height") : "";
            if (!size.empty()) {
                EXPECT_EQ(shown, size);
            } else if (LastValue(args, "-target").empty()) {
                EXPECT_EQ(shown, "160x90");
            }
            const std::string fr = LastValue(args, "-r");
            const double want = fr.empty() ? 25 : Rate(fr);
            const std::string got = p.count("video.avg_frame_rate") ? p.at("video.avg_frame_rate") : "";
            if (std::filesystem::path(t.Output).extension() != ".gif") { // GIF keeps centiseconds
                EXPECT_NEAR(Rate(got), want, 0.05) << got;
            }
            EXPECT_EQ(p.count("video.count") ? p.at("video.count") : "0", "1");
        } else
            EXPECT_EQ(p.count("video.count") ? p.at("video.count") : "0", "0");
        if (!noAudio) {
            const std::string aenc = LastValue(args, "-c:a");
            if (!aenc.empty()) {
                EXPECT_EQ(p.count("audio.codec_name") ? p.at("audio.codec_name") : "", CodecOfEncoder(aenc));
            }
            const std::string ac = LastValue(args, "-ac"), ar = LastValue(args, "-ar");
            EXPECT_EQ(p.count("audio.channels") ? p.at("audio.channels") : "", ac.empty() ? "2" : ac);
            EXPECT_EQ(p.count("audio.sample_rate") ? p.at("audio.sample_rate") : "", ar.empty() ? "48000" : ar);
        } else
            EXPECT_EQ(p.count("audio.count") ? p.at("audio.count") : "0", "0");
    }
    std::filesystem::remove_all(outDir);
}
