// The catalogue file's parser (line by line, optional lines, the end
// marker, malformed files), its text decoding, and the page order (stable
// sort and category renumbering).
#include "converter/core/ProfileCatalogue.h"

#include "platform/Text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace converter;

namespace {

// The lines of one entry. Optional lines are given whole (empty: left out).
struct TEntryText {
    std::string open = R"(<Profile ID="101" Format=".mp4" FourCC="MP4" Icon="mp4" categoryid="2">)";
    std::string name = "MP4 Video";
    std::string audioEnclist = "<AudioEnclist>Auto,AAC,MP3</AudioEnclist>";
    std::string videoEnclist = "<VideoEnclist>Auto,H264,H265</VideoEnclist>";
    // Only the number, since Lines() adds the tags. It is in thousandths of a frame per second:
    // 29970 is read as 29.97.
    std::string frameRate = "29970";
    std::string audioEncoder = "<AudioEncoder>aac</AudioEncoder>";
    std::string videoEncoder = "<VideoEncoder>libx264</VideoEncoder>";
    std::string norm = "<Norm>2</Norm>";
    std::string formate = "<Formate>3</Formate>";
    // How many closing lines follow: 2 writes "</Default>" and "</Profile>", 1 writes "</Default>"
    // alone, 0 writes neither.
    int closing = 2;

    // Builds the entry in the order the parser expects. It goes by a line's place, so moving or
    // adding a line here shifts what is read after it. With the default fields an entry is 30
    // lines long, and the line numbers in the malformed-file test count on that.
    std::vector<std::string> Lines() const {
        std::vector<std::string> l{open,
                                   "<Name>" + name + "</Name>",
                                   "<Choices>",
                                   "<Description>For most players</Description>",
                                   "<Resolution>Auto,Custom,1280*720</Resolution>",
                                   "<FrameRate>Auto,Custom,25 fps</FrameRate>",
                                   "<VideoBitrate>Auto,Original,Custom,2000 kbps</VideoBitrate>",
                                   "<AudioBitrate>Auto,Custom,128 kbps</AudioBitrate>",
                                   "<SampleRate>Auto,44100 Hz</SampleRate>",
                                   "<Channel>Auto,Mono,Stereo</Channel>"};
        // An empty string drops the line altogether, while "<AudioEnclist/>" keeps a line without
        // a value. The parser must cope with both, so the two cases stay distinct here.
        for (const std::string* o : {&audioEnclist, &videoEnclist})
            if (!o->empty()) l.push_back(*o);
        // "<Default>" and "<Size/>" carry no value that a test reads, but they take up a line
        // each: without "<Size/>" the height would stand one line too early.
        for (const char* s : {"<Default>", "<Width>1280</Width>", "<Size/>", "<Height>720</Height>"})
            l.push_back(s);
        l.push_back("<Video_Bitrate>2000000</Video_Bitrate>");
        l.push_back("<Frame_Rate>" + frameRate + "</Frame_Rate>");
        for (const char* s :
             {"<Sample_Rate>44100</Sample_Rate>", "<Audio_Bitrate>128000</Audio_Bitrate>", "<Channels>2</Channels>",
              "<Interpolation>4</Interpolation>", "<ResizeStyle>5</ResizeStyle>", "<Zoom>16:9</Zoom>"})
            l.push_back(s);
        for (const std::string* o : {&audioEncoder, &videoEncoder, &norm, &formate})
            if (!o->empty()) l.push_back(*o);
        if (closing > 0) l.push_back("</Default>");
        if (closing > 1) l.push_back("</Profile>");
        return l;
    }
};

std::vector<std::string> ShippedCatalogue(const std::vector<TEntryText>& entries) {
    std::vector<std::string> l{"<Products>"};
    // Lines() returns a fresh vector that lives as long as the inner loop, so its strings can be
    // moved out without touching the entry.
    for (const TEntryText& e : entries)
        for (std::string& s : e.Lines())
            l.push_back(std::move(s));
    l.push_back("</Product>");
    l.push_back("anything after the end");
    return l;
}

// Differs from the default entry in its opening line and name only. ID 7 against 101 tells the two
// apart, and the other values can be checked against the same defaults.
TEntryText Second() {
    TEntryText e;
    e.open = R"(<Profile ID="7" Format=".mkv" FourCC="MKV" Icon="mkv" categoryid="3">)";
    e.name = "Matroska";
    return e;
}

} // namespace

TEST(ProfileCatalogueParse, AFullEntryFillsEveryField) {
    TCatalogueParse r = ParseCatalogueLines(ShippedCatalogue({TEntryText{}}));
    // Stops the test on a refused file, because the checks below index into Entries, which is
    // empty then.
    ASSERT_EQ(r.Status, TCatalogueStatus::csLoaded) << r.Error;
    ASSERT_EQ(r.Entries.size(), 1u);
    const TFormat& f = r.Entries[0];
    EXPECT_EQ(f.ID, 101);
    EXPECT_EQ(f.Format, ".mp4");
    EXPECT_EQ(f.FourCC, "MP4");
    EXPECT_EQ(f.Icon, "mp4");
    EXPECT_EQ(f.categoryid, 2);
    EXPECT_EQ(f.Name, "MP4 Video");
    EXPECT_EQ(f.Description, "For most players");
    EXPECT_EQ(f.Resolution, "Auto,Custom,1280*720");
    EXPECT_EQ(f.FrameRate, "Auto,Custom,25 fps");
    EXPECT_EQ(f.VideoBitrate, "Auto,Original,Custom,2000 kbps");
    EXPECT_EQ(f.AudioBitrate, "Auto,Custom,128 kbps");
    EXPECT_EQ(f.SampleRate, "Auto,44100 Hz");
    EXPECT_EQ(f.Channel, "Auto,Mono,Stereo");
    EXPECT_EQ(f.AudioEnclist, "Auto,AAC,MP3");
    EXPECT_EQ(f.VideoEnclist, "Auto,H264,H265");
    EXPECT_EQ(f.Width, 1280);
    EXPECT_EQ(f.Height, 720);
    EXPECT_EQ(f.Video_Bitrate, 2000000);
    EXPECT_DOUBLE_EQ(f.Frame_Rate, 29.97);
    EXPECT_EQ(f.Sample_Rate, 44100);
    EXPECT_EQ(f.Audio_Bitrate, 128000);
    EXPECT_EQ(f.Channels, 2);
    EXPECT_EQ(f.Interpolation, 4);
    EXPECT_EQ(f.ResizeStyle, 5);
    EXPECT_EQ(f.Zoom, "16:9");
    EXPECT_EQ(f.AudioEncoder, "aac");
    EXPECT_EQ(f.VideoEncoder, "libx264");
    EXPECT_EQ(f.Norm, 2);
    EXPECT_EQ(f.Formate, 3);
    // The catalogue has no lines for these four, so they keep their defaults. Key in particular
    // stays empty after parsing; AssignCatalogueKeys fills it in a later step.
    EXPECT_EQ(f.VBR, -1);
    EXPECT_FALSE(f.best);
    EXPECT_FALSE(f.Deinterlace);
    EXPECT_TRUE(f.Key.empty());
}

// Each row: one entry shaped so, followed by a full second entry that must
// read unchanged (a line consumed too many or too few shows there).
TEST(ProfileCatalogueParse, OptionalLinesTable) {
    // The strings and numbers after the entry are what the first parsed entry must hold: "" for a
    // list or encoder that is left out or empty, 0 for an absent Norm or Formate.
    struct TCase {
        const char* what;
        TEntryText entry;
        std::string audioEnclist, videoEnclist, audioEncoder, videoEncoder;
        int norm, formate;
    };
    // Applies one change to a fresh default entry, so each row states just what differs and no row
    // affects another.
    auto shaped = [](auto change) {
        TEntryText e;
        change(e);
        return e;
    };
    const std::vector<TCase> cases = {
        {"no optional line", shaped([](TEntryText& e) {
             // Removes all six optional lines, leaving 24 of the 30. The parser has to recognise
             // each one as absent and go on with the same line as the next field.
             e.audioEnclist = e.videoEnclist = e.audioEncoder = e.videoEncoder = e.norm = e.formate = "";
         }),
         "", "", "", "", 0, 0},
        {"empty list forms", shaped([](TEntryText& e) {
             e.audioEnclist = "<AudioEnclist/>";
             e.videoEnclist = "<VideoEnclist/>";
         }),
         "", "", "aac", "libx264", 2, 3},
        {"only the video list", shaped([](TEntryText& e) { e.audioEnclist = ""; }), "", "Auto,H264,H265", "aac",
         "libx264", 2, 3},
        {"empty encoder forms", shaped([](TEntryText& e) {
             e.audioEncoder = "<AudioEncoder/>";
             e.videoEncoder = "<VideoEncoder/>";
         }),
         "Auto,AAC,MP3", "Auto,H264,H265", "", "", 2, 3},
        {"Formate without Norm", shaped([](TEntryText& e) { e.norm = ""; }), "Auto,AAC,MP3", "Auto,H264,H265", "aac",
         "libx264", 0, 3},
        // "<Norm/>" is no Norm line: it is the first of the two closing
        // lines, so an entry written so has one closing line after it.
        {"empty Norm form", shaped([](TEntryText& e) {
             e.norm = "<Norm/>";
             e.formate = "";
             e.closing = 1;
         }),
         "Auto,AAC,MP3", "Auto,H264,H265", "aac", "libx264", 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TCatalogueParse r = ParseCatalogueLines(ShippedCatalogue({c.entry, Second()}));
        ASSERT_EQ(r.Status, TCatalogueStatus::csLoaded) << r.Error;
        ASSERT_EQ(r.Entries.size(), 2u);
        const TFormat& f = r.Entries[0];
        EXPECT_EQ(f.AudioEnclist, c.audioEnclist);
        EXPECT_EQ(f.VideoEnclist, c.videoEnclist);
        EXPECT_EQ(f.AudioEncoder, c.audioEncoder);
        EXPECT_EQ(f.VideoEncoder, c.videoEncoder);
        EXPECT_EQ(f.Norm, c.norm);
        EXPECT_EQ(f.Formate, c.formate);
        // Width comes after the optional lists and Zoom before the optional encoders. Both being
        // right shows that the lists were counted correctly, whichever of them were there.
        EXPECT_EQ(f.Zoom, "16:9");
        EXPECT_EQ(f.Width, 1280);
        const TFormat& g = r.Entries[1];
        EXPECT_EQ(g.ID, 7);
        EXPECT_EQ(g.Name, "Matroska");
        EXPECT_EQ(g.AudioEnclist, "Auto,AAC,MP3");
        EXPECT_EQ(g.Norm, 2);
        EXPECT_EQ(g.Formate, 3);
    }
}

TEST(ProfileCatalogueParse, EndMarkerValuesAndLineForms) {
    // "</Product>" where the first entry would open: no entry at all.
    TCatalogueParse empty = ParseCatalogueLines({"<Products>", "</Product>", R"(<Profile ID="1">)"});
    // The opening after the marker has one quoted value and would be refused if it were read.
    // csEmpty instead of csMalformed therefore shows that reading stops at the marker.
    EXPECT_EQ(empty.Status, TCatalogueStatus::csEmpty);
    EXPECT_TRUE(empty.Entries.empty());

    // The first line is never looked at, even when it holds the marker.
    std::vector<std::string> lines = ShippedCatalogue({TEntryText{}});
    lines[0] = "</Product>";
    EXPECT_EQ(ParseCatalogueLines(lines).Entries.size(), 1u);

    // The value runs from the end of the first tag to the next "<", or to the end of the line when
    // no tag follows. Indentation and a trailing comment are left out, and a line without a tag is
    // returned whole.
    EXPECT_EQ(LineValue("<Name>MP4 Video</Name>"), "MP4 Video");
    EXPECT_EQ(LineValue("  <Zoom>16:9</Zoom> <!-- x -->"), "16:9");
    EXPECT_EQ(LineValue("<Size/>"), "");
    EXPECT_EQ(LineValue("no element"), "no element");
    EXPECT_EQ(LineValue("<A>tail"), "tail");

    TEntryText thousandths;
    // Negative values are scaled as well: -1000 becomes -1.0. The next value shows that spaces
    // around the number are accepted.
    thousandths.frameRate = "-1000";
    EXPECT_DOUBLE_EQ(ParseCatalogueLines(ShippedCatalogue({thousandths})).Entries.at(0).Frame_Rate, -1.0);
    thousandths.frameRate = " 23976 ";
    EXPECT_DOUBLE_EQ(ParseCatalogueLines(ShippedCatalogue({thousandths})).Entries.at(0).Frame_Rate, 23.976);
}

TEST(ProfileCatalogueParse, MalformedFilesAreRefusedWithTheirLine) {
    struct TCase {
        const char* what;
        std::vector<std::string> lines;
        int line;
    };
    // 63 lines: the head, two entries of 30, the end marker and the trailing line.
    std::vector<std::string> good = ShippedCatalogue({TEntryText{}, Second()});
    // Returns a copy of the good file with one line replaced. Its index, counted from 0, is also
    // the ErrorLine the row expects: 14 is the first entry's width, 18 its frame rate.
    auto with = [&](size_t at, const std::string& text) {
        std::vector<std::string> l = good;
        l[at] = text;
        return l;
    };
    std::vector<std::string> cut(good.begin(), good.begin() + 20);
    std::vector<std::string> noEnd(good.begin(), good.end() - 2);
    const std::vector<TCase> cases = {
        {"four quoted values", with(1, R"(<Profile ID="101" Format=".mp4" FourCC="MP4" Icon="mp4">)"), 1},
        {"an ID that is no number",
         with(1, R"(<Profile ID="x1" Format=".mp4" FourCC="MP4" Icon="mp4" categoryid="2">)"), 1},
        {"a width that is no number", with(14, "<Width>wide</Width>"), 14},
        {"a frame rate past 32 bits", with(18, "<Frame_Rate>99999999999</Frame_Rate>"), 18},
        {"the text ends inside an entry", cut, 20},
        {"no end marker", noEnd, int(noEnd.size())},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TCatalogueParse r = ParseCatalogueLines(c.lines);
        EXPECT_EQ(r.Status, TCatalogueStatus::csMalformed);
        // A refusal discards the entries already read: in the row without an end marker both were
        // complete.
        EXPECT_TRUE(r.Entries.empty());
        EXPECT_EQ(r.ErrorLine, c.line);
        EXPECT_NE(r.Error.find("line " + std::to_string(c.line + 1)), std::string::npos) << r.Error;
    }
}

TEST(ProfileCatalogueParse, FilesInEveryEncodingAndLineEnd) {
    // The process id keeps test processes that run at the same time out of each other's directory.
    fs::path dir = fs::path(testing::TempDir()) / ("catalogue_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::vector<std::string> lines = ShippedCatalogue({TEntryText{}});
    // Index 2 is the name line. Its characters take two and three bytes in UTF-8, so a wrong
    // decoding changes the name.
    lines[2] = "<Name>MP4 Vidéo 视频</Name>";
    auto joined = [&](const std::vector<std::string>& ends) {
        std::string t;
        for (size_t i = 0; i < lines.size(); ++i)
            t += lines[i] + ends[i % ends.size()];
        return t;
    };
    std::string mixed = joined({"\r\n", "\n", "\r"});
    auto utf16 = [&](bool big) {
        std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
        const std::u16string units = plat::UTF8ToUTF16(mixed).value();
        // Splits each unit into its high and low byte and writes them in the order the byte order
        // mark announces: U+00E9 becomes 00 E9 in big endian and E9 00 in little endian.
        for (char16_t u : units) {
            char a = char(u >> 8), b = char(u & 0xFF);
            out += big ? std::string{a, b} : std::string{b, a};
        }
        return out;
    };
    const std::vector<std::pair<const char*, std::string>> files = {
        {"utf8", mixed}, {"utf8bom", "\xEF\xBB\xBF" + mixed}, {"utf16le", utf16(false)}, {"utf16be", utf16(true)}};
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        fs::path p = dir / (std::string(name) + ".dat");
        // Binary mode writes the line ends as they are. The stream is a temporary, closed at the
        // end of this statement, so the whole file is on disk before it is read.
        std::ofstream(p, std::ios::binary) << bytes;
        TCatalogueParse r = ReadCatalogueFile(p.string());
        ASSERT_EQ(r.Status, TCatalogueStatus::csLoaded) << r.Error;
        EXPECT_EQ(r.Entries.at(0).Name, "MP4 Vidéo 视频");
        EXPECT_EQ(r.Entries.at(0).Formate, 3);
    }
    TCatalogueParse missing = ReadCatalogueFile((dir / "formatxx.dat").string());
    EXPECT_EQ(missing.Status, TCatalogueStatus::csMissing);
    EXPECT_FALSE(missing.Error.empty());
    fs::remove_all(dir);
    EXPECT_EQ(CatalogueFileName("chs"), "formatchs.dat");
    // The code is lower-cased for the file name. A code that is empty, too long or holds path
    // characters gives the English file, so it cannot lead to another directory.
    EXPECT_EQ(CatalogueFileName("DE"), "formatde.dat");
    for (const char* code : {"", "../../etc/x", "en/../de", "toolongcode"})
        EXPECT_EQ(CatalogueFileName(code), "formaten.dat") << code;
}

TEST(ProfileCatalogueOrder, StableSortAndRenumbering) {
    auto entries = [](std::vector<int> cats) {
        std::vector<TFormat> v;
        for (size_t i = 0; i < cats.size(); ++i) {
            TFormat f;
            // The ID records the starting place, counted from 1, so the IDs after sorting show
            // where each entry came from.
            f.ID = int(i + 1);
            f.categoryid = cats[i];
            v.push_back(f);
        }
        return v;
    };
    struct TCase {
        std::vector<int> categories, ids, pages;
    };
    // Categories 5, 2, 5, 3 sort to IDs 2, 4, 1, 3: the two fives keep their order, 1 before 3.
    // The lowest category keeps its number and each further one takes the next, giving pages 2, 3,
    // 4, 4. The single 7 stays 7, so numbering starts at the lowest category present, not at a
    // fixed 2.
    const std::vector<TCase> cases = {
        {{5, 2, 5, 3}, {2, 4, 1, 3}, {2, 3, 4, 4}},
        {{2, 3, 5, 9}, {1, 2, 3, 4}, {2, 3, 4, 5}},
        {{4, 4, 2, 4, 2}, {3, 5, 1, 2, 4}, {2, 2, 3, 3, 3}},
        {{7}, {1}, {7}},
        {{}, {}, {}},
    };
    for (const TCase& c : cases) {
        std::vector<TFormat> v = entries(c.categories);
        SortAndRenumberCategories(v);
        std::vector<int> ids, pages;
        for (const TFormat& f : v) {
            ids.push_back(f.ID);
            pages.push_back(f.categoryid);
        }
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(pages, c.pages);
    }
}
