// The automatic frame-rate mode of a clip re-encoded at another rate: an
// input cut with -ss, -t on the output, -r 30 into MP4 (whose muxer has no
// variable frame rate). A source of several streams gets constant frame
// rate, which fills the slots before the first picture with it (the first
// picture twice); a source of one stream gets the kind that starts the
// output at its first picture instead (no doubled first frame). Frames are
// told apart by their checksums (lossless sources and outputs); the ffmpeg
// tool's -fps_mode auto starts both clips alike.
#include "tests/transcoder/EndToEndSupport.h"

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The checksums of a file's decoded pictures, in order, as 4:4:4 (empty when
// the tool fails).
std::vector<std::string> PictureSums(const std::string& file) {
    std::string out;
    if (e2e::RunCommand("ffmpeg -v error -i '" + file + "' -map 0:v:0 -pix_fmt yuv444p -f framemd5 -", &out) != 0)
        return {};
    std::vector<std::string> sums;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
        if (!l.empty() && l[0] != '#') sums.push_back(l.substr(l.rfind(',') + 1));
    return sums;
}

// Which source picture each output picture is (-1: none of them).
std::vector<int> SourcePictures(const std::vector<std::string>& source, const std::vector<std::string>& out) {
    std::vector<int> r;
    for (const std::string& s : out) {
        int at = -1;
        for (size_t i = 0; i < source.size() && at < 0; ++i)
            if (source[i] == s) at = int(i);
        r.push_back(at);
    }
    return r;
}

class FrameRateModeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(testsupport::LoadFFmpeg()); }
};

} // namespace

// 25 fps pictures from 0 s; -ss 0.45 keeps picture 12 (0.48 s) first, at
// 0.9 of a 30 fps slot.
TEST_F(FrameRateModeTest, AClipAtAnotherRateDoublesItsFirstPictureOnlyWithSeveralStreams) {
    const std::string picture = "-f lavfi -i testsrc=size=64x48:rate=25:duration=2 ";
    const struct {
        const char* name;
        std::string args;
        std::vector<int> first; // the source pictures the output starts with
    } cases[] = {
        {"fpsmode_av.mkv",
         picture + "-f lavfi -i sine=duration=2 -c:v ffv1 -pix_fmt yuv444p -g 1 -c:a pcm_s16le",
         {12, 12, 13, 14}},
        {"fpsmode_v.mkv", picture + "-c:v ffv1 -pix_fmt yuv444p -g 1", {12, 13, 14, 14}},
    };
    TZOVudodir enc;
    ASSERT_TRUE(enc.LoadAVLib("")) << enc.LastErrMsg();
    enc.SetTriggerEventInMainThread(false);
    const std::string dir = testsupport::MakeTempDir("fpsmode");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = e2e::MakeFixture(c.name, c.args);
        const std::vector<std::string> sums = PictureSums(src);
        ASSERT_EQ(sums.size(), 50u);
        const std::string engine = dir + "engine.mp4", tool = dir + "tool.mp4";
        const std::string cut = "-ss 0.45 -i \"" + src + "\" -t 1 -r 30 -c:v libx264 -qp 0 -preset ultrafast ";
        ASSERT_TRUE(
            e2e::RunBoth(enc, "-y " + cut + "\"" + engine + "\"", "-y " + cut + "-fps_mode auto '" + tool + "'"));
        const std::vector<int> made = SourcePictures(sums, PictureSums(engine));
        ASSERT_GE(made.size(), c.first.size());
        EXPECT_EQ(std::vector<int>(made.begin(), made.begin() + 4), c.first);
        const std::vector<int> told = SourcePictures(sums, PictureSums(tool));
        ASSERT_GE(told.size(), 2u);
        EXPECT_EQ(std::vector<int>(told.begin(), told.begin() + 2),
                  std::vector<int>(c.first.begin(), c.first.begin() + 2))
            << "the tool starts the clip alike";
    }
    std::filesystem::remove_all(dir);
}
