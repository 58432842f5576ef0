// External subtitle and audio files added through the track menus reach the
// output as streams with their titles, and with the language their file
// names carry: the item's lists filled as the menus fill them, the option
// builders, DoAddFile, then the encoder component, read back with ffprobe.
#include "converter/core/CommandLineBuilder.h"
#include "converter/core/ConverterShell.h"
#include "converter/core/ProfileCatalogue.h"
#include "converter/core/TaskListInput.h"
#include "converter/core/TaskSubmission.h"
#include "engine/MyUtils.h"
#include "transcoder/FFEncode.h"
#include "platform/Bitmap.h"
#include "shell/model/MyType.h"
#include "tests/converter/TaskItemBuilders.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

using namespace converter;

namespace {

struct TProbedStream {
    std::string Type, Language, Title;
};

// ffprobe's streams of a file: type, language tag ("" without) and title.
std::vector<TProbedStream> ProbeStreams(const std::string& file) {
    std::string out;
    testsupport::RunCommand("ffprobe -v error -show_entries stream=codec_type:stream_tags=language,title -of compact " +
                                QuoteArg(file) + " 2>/dev/null",
                            &out);
    std::vector<TProbedStream> r;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::map<std::string, std::string> kv = testsupport::CompactFields(line);
        if (kv.count("codec_type")) r.push_back({kv["codec_type"], kv["tag:language"], kv["tag:title"]});
    }
    return r;
}

std::vector<TProbedStream> OfType(const std::vector<TProbedStream>& all, const std::string& type) {
    std::vector<TProbedStream> r;
    for (const auto& s : all)
        if (s.Type == type) r.push_back(s);
    return r;
}

void WriteSrt(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << "1\n00:00:00,100 --> 00:00:00,800\n" << text << "\n\n";
}

// The catalogue's profile of a container with the smallest picture.
TFormat SmallestProfile(const TCatalogueParse& cat, const std::string& container) {
    TFormat best;
    long long area = -1;
    for (const TFormat& f : cat.Entries) {
        const long long a = static_cast<long long>(f.Width) * f.Height;
        if (f.Format == container && a > 0 && (area < 0 || a < area)) {
            best = f;
            area = a;
        }
    }
    return best;
}

// The item an added 160 x 90 clip with one PCM track becomes.
std::unique_ptr<TDVDItem> ExternalClipItem(const std::string& file, const TFormat& f) {
    auto it = convtest::PcmClipItem(file, true, f);
    it->Sub_type = true; // as an added file starts: subtitles kept as streams
    return it;
}

} // namespace

TEST(ExternalStreamsConversion, SubtitlesAndAudioCarryTheirFileNameLanguage) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    const std::string clip =
        testsupport::MakeFixture("ext_clip.mkv", "-f lavfi -i testsrc=size=160x90:rate=25:duration=1 -f lavfi -i "
                                                 "sine=duration=1:sample_rate=48000 -ac 2 -c:v mpeg4 -c:a pcm_s16le");
    ASSERT_FALSE(clip.empty());
    const std::string dir = testsupport::MakeTempDir("extstreams");
    // The file names keep blanks and quotes: they travel as single arguments.
    const std::string made = testsupport::MakeFixture(
        "ext_dub.fr.m4a", "-f lavfi -i sine=frequency=600:duration=1:sample_rate=48000 -c:a aac");
    ASSERT_FALSE(made.empty());
    const std::string dub = dir + "ext 'dub'.fr.m4a";
    std::filesystem::copy_file(made, dub);
    const std::string german = dir + "ext_clip.de.srt", plain = dir + "ext_clip.srt";
    WriteSrt(german, "Hallo");
    WriteSrt(plain, "Hello");

    const TCatalogueParse cat =
        ReadCatalogueFile(std::string(MOVANTA_SOURCE_DIR) + "/resources/format/" + CatalogueFileName("en"));
    ASSERT_EQ(cat.Status, TCatalogueStatus::csLoaded) << cat.Error;

    for (const std::string container : {".mkv", ".mp4"}) {
        SCOPED_TRACE(container);
        const TFormat f = SmallestProfile(cat, container);
        ASSERT_EQ(f.Format, container);
        auto it = ExternalClipItem(clip, f);
        // What the track menus' "add file" entries do.
        AddExternalSubtitle(*it, german);
        AddExternalSubtitle(*it, plain);
        AddExternalAudio(*it, dub);

        TOutputDialogState dialog;
        dialog.AudioEncoderChoices = {"Auto"};
        dialog.NormText = "PAL";
        TOptionTexts texts;
        TCommandRunState cmdRun;
        cmdRun.OutputFolder = dir;
        TOutputOptionsx out;
        ASSERT_TRUE(GetOutputOptionsx(*it, dialog, texts, cmdRun, out));
        const TInputOptionsx in = GetInputOptionsx(*it);
        TRunState run;
        TDoAddFileEnv env;
        env.ProfileContainer = f.Format;
        env.ProfileResolution = f.Resolution;
        env.AudioFilesFilter = AudioFilesFilter();
        const std::string line = DoAddFile(run, *it, 0, in, out, "", env);
        SCOPED_TRACE(line);

        TZOVudodir enc(nullptr);
        enc.SetPreviewBitmap(false);
        std::map<int, TTerminateInfo> ends;
        enc.SetOnTerminate([&](TObject*, const TTerminateInfo& i) { ends[i.TaskIndex] = i; });
        const int slot = enc.AddTask(line);
        ASSERT_GE(slot, 0) << enc.LastErrMsg();
        testsupport::SilenceFFmpegLog();
        enc.Start(0);
        enc.SetOnTerminate(nullptr);
        ASSERT_EQ(ends.count(slot), 1u);
        EXPECT_TRUE(ends[slot].Finished && !ends[slot].Exception) << ends[slot].ExceptionMsg;

        const auto streams = ProbeStreams(out.Filename);
        const auto subs = OfType(streams, "subtitle");
        ASSERT_EQ(subs.size(), 2u);
        // The mov muxer keeps no track titles in MP4 (the ffmpeg tool's
        // output has none either); Matroska keeps them.
        const bool titles = container == ".mkv";
        EXPECT_TRUE(subs[0].Language == "ger" || subs[0].Language == "deu") << subs[0].Language;
        if (titles) {
            EXPECT_EQ(subs[0].Title, "ext_clip.de\xE3\x80\x80");
        }
        EXPECT_TRUE(subs[1].Language.empty() || subs[1].Language == "und") << subs[1].Language;
        if (titles) {
            EXPECT_EQ(subs[1].Title, "ext_clip\xE3\x80\x80");
        }
        const auto audio = OfType(streams, "audio");
        ASSERT_EQ(audio.size(), 1u);
        EXPECT_TRUE(audio[0].Language == "fre" || audio[0].Language == "fra") << audio[0].Language;
        if (titles) {
            EXPECT_EQ(audio[0].Title, "ext 'dub'.fr\xE3\x80\x80");
        }
        // The picture once: the chosen audio entry is the added file, no
        // stream of the source.
        EXPECT_EQ(OfType(streams, "video").size(), 1u);
    }
    std::filesystem::remove_all(dir);
}
