// The MediaInfo loader against the system's libmediainfo on generated files,
// and without the library (another soname through the test seam): nothing
// breaks, every value stays unset.
#include "converter/core/MediaInfoLib.h"
#include "converter/core/StreamLanguages.h"
#include "platform/StringList.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace mediainfo;

namespace {

// Every case leaves the loader as it found it: the real library's name,
// loaded again on first use.
struct MediaInfoLib : testing::Test {
    void TearDown() override { SetMediaInfoLibraryName(""); }
};

std::string TwoLanguageFile() {
    return testsupport::MakeFixture(
        "mi-two-languages.mkv",
        "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i sine=sample_rate=8000:duration=1 "
        "-f lavfi -i sine=frequency=660:sample_rate=8000:duration=1 -map 0:v -map 1:a -map 2:a "
        "-c:v mpeg4 -c:a aac -metadata:s:a:0 language=eng -metadata:s:a:1 language=ger "
        "-metadata:s:a:1 title=Kommentar");
}

} // namespace

TEST_F(MediaInfoLib, RealLibraryOnAGeneratedFile) {
    const std::string file = TwoLanguageFile();
    ASSERT_FALSE(file.empty());
    ASSERT_TRUE(LoadMediaInfo()) << MediaInfoLoadError() << " (tools/setup.sh installs libmediainfo0v5)";
    EXPECT_TRUE(MediaInfoAvailable());
    EXPECT_TRUE(MediaInfoLoadError().empty());
    // Every entry point the program may use is bound, wide and ANSI.
    const TMediaInfoApi& a = MediaInfoApi();
    EXPECT_TRUE(a.New && a.Delete && a.Open && a.Close && a.Inform && a.GetI && a.Get && a.Option && a.State_Get &&
                a.Count_Get);
    EXPECT_TRUE(a.A_New && a.A_Delete && a.A_Open && a.A_Close && a.A_Inform && a.A_GetI && a.A_Get && a.A_Option &&
                a.A_State_Get && a.A_Count_Get);

    TMediaInfo mi;
    ASSERT_TRUE(mi.Valid());
    EXPECT_FALSE(mi.IsOpen());
    EXPECT_EQ(mi.Get(skAudio, 0, "Language/String"), ""); // nothing open yet
    ASSERT_TRUE(mi.Open(file));
    EXPECT_EQ(mi.Count(skAudio), 2u);
    EXPECT_EQ(mi.Count(skVideo), 1u);
    EXPECT_EQ(mi.Get(skAudio, 0, "StreamCount"), "2");
    EXPECT_EQ(mi.Get(skAudio, 0, "Language/String"), "English");
    EXPECT_EQ(mi.Get(skAudio, 1, "Language/String"), "German");
    EXPECT_EQ(mi.Get(skAudio, 1, "Title"), "Kommentar");
    EXPECT_EQ(mi.Get(skVideo, 0, "Format"), "MPEG-4 Visual");
    EXPECT_EQ(mi.Get(skGeneral, 0, "Duration/String3").rfind("00:00:01.", 0), 0u)
        << mi.Get(skGeneral, 0, "Duration/String3");
    EXPECT_EQ(mi.Get(skText, 0, "Format"), ""); // no text stream
    EXPECT_EQ(mi.Get(skAudio, 7, "Language/String"), "");
    EXPECT_EQ(mi.Get(skAudio, 0, "NoSuchParameter"), "");
    EXPECT_NE(mi.Inform().find("German"), std::string::npos);
    EXPECT_FALSE(mi.Option("Info_Version", "").empty());

    // The handle is reused for the next file; a file it cannot open leaves
    // nothing of the previous one behind.
    EXPECT_FALSE(mi.Open(testsupport::FixtureDir() + "mi-no-such-file.mkv"));
    EXPECT_FALSE(mi.IsOpen());
    EXPECT_EQ(FactsOf(&mi), nullptr);
    EXPECT_EQ(mi.Get(skAudio, 0, "Language/String"), "");
    ASSERT_TRUE(mi.Open(file));
    EXPECT_EQ(FactsOf(&mi), &mi);
}

// Names as the file system has them, whatever the locale: non-ASCII UTF-8
// and bytes that are not UTF-8 open alike. Names that look like addresses
// are local files, never fetched; folders, devices and empty files give no
// values.
TEST_F(MediaInfoLib, FileNames) {
    const std::string file = TwoLanguageFile();
    const std::string dir = testsupport::MakeTempDir("mi_names");
    const std::string utf8 = dir + "Vidéo d'été, 日本.mkv";
    const std::string latin1 = dir + "caf\xe9.mkv";
    fs::copy_file(file, utf8);
    fs::copy_file(file, latin1);
    TMediaInfo mi;
    ASSERT_TRUE(mi.Valid()) << MediaInfoLoadError();
    ASSERT_TRUE(mi.Open(utf8));
    EXPECT_EQ(mi.Get(skAudio, 1, "Language/String"), "German");
    ASSERT_TRUE(mi.Open(latin1));
    EXPECT_EQ(mi.Get(skAudio, 0, "Language/String"), "English");
    EXPECT_FALSE(mi.Open(std::string("a\0b.mkv", 7)));
    EXPECT_EQ(mi.Get(skAudio, 1, "Language/String"), "");
    EXPECT_FALSE(mi.Open("http://127.0.0.1:9/x.mkv"));
    EXPECT_FALSE(mi.Open(dir));
    EXPECT_FALSE(mi.Open("/dev/zero"));
    const std::string empty = dir + "empty.mkv", text = dir + "text.mp4";
    {
        std::ofstream(empty).flush();
        std::ofstream(text) << "not a video at all\n";
    }
    EXPECT_FALSE(mi.Open(empty));
    EXPECT_FALSE(mi.Open(text));
    EXPECT_FALSE(mi.IsOpen());
    fs::remove_all(dir);
}

TEST_F(MediaInfoLib, WithoutTheLibraryNothingBreaks) {
    SetMediaInfoLibraryName("libmediainfo-missing-for-test.so.0");
    EXPECT_FALSE(LoadMediaInfo());
    EXPECT_FALSE(LoadMediaInfo()); // asked once, the answer kept
    EXPECT_FALSE(MediaInfoAvailable());
    EXPECT_NE(MediaInfoLoadError().find("libmediainfo-missing-for-test.so.0"), std::string::npos);
    EXPECT_EQ(MediaInfoApi().New, nullptr);
    TMediaInfo mi;
    EXPECT_FALSE(mi.Valid());
    EXPECT_FALSE(mi.Open(TwoLanguageFile()));
    EXPECT_EQ(mi.Get(skAudio, 0, "Language/String"), "");
    EXPECT_EQ(mi.Count(skAudio), 0u);
    EXPECT_EQ(mi.Inform(), "");
    EXPECT_EQ(mi.Option("Info_Version", ""), "");
    EXPECT_EQ(FactsOf(&mi), nullptr);
    // The scan then names streams without it.
    plat::TStringList audio, subs;
    EXPECT_EQ(GetLanguage("x.ts", "  Stream #1[0x101](eng), 0: Audio: mp2, 22050 Hz, mono, s16p\r\n", audio, subs,
                          FactsOf(&mi)),
              0);
    EXPECT_EQ(audio.Items(), (std::vector<std::string>{"  mp2, 22050 Hz, mono,1"}));
}

// A library that loads but lacks the calls the program makes counts as
// missing (nothing is called through an empty binding).
TEST_F(MediaInfoLib, LibraryWithoutTheEntryPointsCountsAsMissing) {
    SetMediaInfoLibraryName("libz.so.1");
    EXPECT_FALSE(LoadMediaInfo());
    EXPECT_NE(MediaInfoLoadError().find("entry point"), std::string::npos) << MediaInfoLoadError();
    TMediaInfo mi;
    EXPECT_FALSE(mi.Valid());
    // Back to the real library: it loads again.
    SetMediaInfoLibraryName("");
    EXPECT_TRUE(LoadMediaInfo()) << MediaInfoLoadError();
    EXPECT_TRUE(TMediaInfo().Valid());
}

// Truncated and damaged files: the library gives what it can or nothing,
// never more reading than the bound, never a crash.
TEST_F(MediaInfoLib, BrokenFiles) {
    const std::string file = TwoLanguageFile();
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(bytes.size(), 4000u);
    const std::string dir = testsupport::MakeTempDir("mi_broken");
    std::vector<std::string> files;
    for (size_t cut : {size_t(4), size_t(64), size_t(700), bytes.size() / 2}) {
        files.push_back(dir + "cut" + std::to_string(cut) + ".mkv");
        std::ofstream(files.back(), std::ios::binary) << bytes.substr(0, cut);
    }
    // The header kept, every later byte scrambled.
    std::string scrambled = bytes;
    uint32_t x = 12345;
    for (size_t i = 200; i < scrambled.size(); ++i) {
        x = x * 1103515245u + 12345u;
        scrambled[i] = char(x >> 24);
    }
    files.push_back(dir + "scrambled.mkv");
    std::ofstream(files.back(), std::ios::binary) << scrambled;
    TMediaInfo mi;
    ASSERT_TRUE(mi.Valid()) << MediaInfoLoadError();
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        mi.Open(f);
        (void)mi.Get(skAudio, 0, "Language/String");
        (void)mi.Get(skGeneral, 0, "Duration/String3");
    }
    // The handle still serves a good file afterwards.
    ASSERT_TRUE(mi.Open(file));
    EXPECT_EQ(mi.Get(skAudio, 1, "Language/String"), "German");
    fs::remove_all(dir);
}
