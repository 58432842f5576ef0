// The metadata window's texts without a window: the stored options split
// back into exactly the typed values by the engine's own splitter, read back
// by argument (a value holding another key's name stays in its field), and
// the source's tags taken from the file's own block only (not a chapter's,
// not a stream's), whole, without the blank after the colon.
#include "editing/core/MetadataText.h"

#include "engine/MyUtils.h"
#include "media/FFDecode.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace editing;

TEST(MetadataText, StoredOptionsSplitBackIntoTheTypedValues) {
    // Values chosen to upset a splitter: both kinds of quotes, shell characters, a leading dash,
    // outer blanks, a tab, a line break, a lone backslash, 5000 characters and an empty field.
    const std::vector<TMetadataFields> cases = {
        {"Holiday 2020", "Movanta", "Video", ""},
        {"\"quoted\" and 'single'", "$(touch /tmp/x)", "a;b|c", "-y /tmp/overwrite"},
        {"日本語のタイトル", " lead and trail ", "artist=inside", "a\ttab\nand a break"},
        {std::string(5000, 'z'), "\\", "-metadata title=x", "title=also inside"},
    };
    for (const TMetadataFields& f : cases) {
        const std::string text = MakeMetadataOptions(f);
        const std::vector<std::string> args = SplitArgs(text);
        // Four pairs of -metadata and key=value make 8. An empty value keeps its pair, so the
        // first case ends in a bare "description=". A wrong count has to stop the test before the
        // indexes below are used.
        ASSERT_EQ(args.size(), 8u) << text;
        EXPECT_EQ(args[0], "-metadata");
        EXPECT_EQ(args[1], "title=" + f.Title);
        EXPECT_EQ(args[3], "artist=" + f.Artist);
        EXPECT_EQ(args[5], "genre=" + f.Genre);
        EXPECT_EQ(args[7], "description=" + f.Description);
        // Prefilled with "x" so that an empty stored value has to overwrite the field; a reader
        // that skipped empty values would leave the "x" behind.
        TMetadataFields back{"x", "x", "x", "x"};
        ASSERT_TRUE(ReadMetadataOptions(text, back));
        EXPECT_EQ(back, f) << text;
    }
    // Nothing stored: the fields stay as they were.
    TMetadataFields keep{"t", "a", "g", "d"};
    EXPECT_FALSE(ReadMetadataOptions("", keep));
    // Options are present, but none is a -metadata pair, which counts as nothing stored.
    EXPECT_FALSE(ReadMetadataOptions("-vn -c:a copy", keep));
    // The extra parentheses keep the macro from taking the commas inside the braces as argument
    // separators.
    EXPECT_EQ(keep, (TMetadataFields{"t", "a", "g", "d"}));
}

TEST(MetadataText, SourceTagsComeFromTheFilesOwnBlock) {
    // Indentation tells the blocks apart: the file's Metadata: starts at the margin and ends at
    // Duration, while those of the chapter and the stream are indented. Keys come in upper case
    // too, and a line with a blank key continues the value above it.
    const std::string text = "File Name: /v/a.mkv\r\nFormat Name: matroska,webm\r\nFormat Long Name: Matroska\r\n"
                             "File Size: 1.00 KB\r\nMetadata:\r\n"
                             "  TITLE           : The whole title: with a colon\r\n"
                             "  comment         : artist=not this one\r\n"
                             "  DESCRIPTION     : first line \r\n"
                             "                  : second line\r\n"
                             "  ENCODER         : Lavf59.27.100\r\n"
                             "Duration: 00:00:00.505, start: 0.000000, bitrate: 139 kb/s\r\n"
                             "Chapter #0: start 0.000000, end 0.250000\r\n"
                             "  Metadata:\r\n"
                             "    title           : Chapter title\r\n"
                             "  Stream #0, 0, 1/1000: Audio: pcm_s16le, 8000 Hz, 1 channels, s16\r\n"
                             "      Metadata:\r\n"
                             "        genre           : Stream genre\r\n";
    // ReadSourceTags replaces only what it finds, so these values double as defaults: Title is
    // overwritten, Artist stays.
    TMetadataFields f{"default", "Movanta", "", ""};
    ReadSourceTags(text, f);
    // Only the first colon parts key from value.
    EXPECT_EQ(f.Title, "The whole title: with a colon");
    EXPECT_EQ(f.Artist, "Movanta") << "a value naming another key is no tag of it";
    EXPECT_EQ(f.Genre, "") << "a stream's tag is not the file's";
    // The line end's \r is gone and the lines are joined by \n, but the blank at the end of the
    // first line is part of the value.
    EXPECT_EQ(f.Description, "first line \nsecond line");
    // A file without tags of its own but with a chapter title: no title.
    const std::string chapters = "File Name: /v/b.mkv\r\nFile Size: 1.00 KB\r\nDuration: 00:00:00.505\r\n"
                                 "Chapter #0: start 0.000000, end 0.250000\r\n  Metadata:\r\n"
                                 "    title           : First\r\n";
    TMetadataFields g{"default", "Movanta", "", ""};
    ReadSourceTags(chapters, g);
    EXPECT_EQ(g.Title, "default");
}

TEST(MetadataText, TagsOfARealFileWithChapters) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    const std::string meta = testsupport::FixtureDir() + "meta-chapters.txt";
    // Written only if absent, so a changed text takes effect only once the old file is deleted.
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before it is read as an input.
    if (!std::filesystem::exists(meta))
        std::ofstream(meta) << ";FFMETADATA1\nartist=Ünïcode Ärtist\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=250\n"
                               "title=Chapter one\n";
    // The tag file is the second input, hence index 1 for tags and chapters; input 0 supplies just
    // the sound.
    const std::string file =
        testsupport::MakeFixture("meta-chapters.mkv", "-f lavfi -i sine=sample_rate=8000:duration=0.5 -i '" + meta +
                                                          "' -map 0 -map_metadata 1 -map_chapters 1 -c:a pcm_s16le");
    TDIZuzoziv dec;
    ASSERT_TRUE(dec.LoadAVLib(ExeFolder())) << dec.LastErrMsg();
    ASSERT_TRUE(dec.LoadFile(file));
    TMetadataFields f{"a.mkv", "Movanta", "", ""};
    // The text is taken while the file is still open; CloseFile comes after it.
    ReadSourceTags(dec.FileInfoText(), f);
    dec.CloseFile();
    EXPECT_EQ(f.Title, "a.mkv") << "the chapter's title is not the file's";
    EXPECT_EQ(f.Artist, "Ünïcode Ärtist");
}
