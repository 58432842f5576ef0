// Subtitle files to cue lists: SRT, WebVTT and ASS snippets, times that do
// not read, byte-order marks, CR LF, and lines in the user's legacy code page.
#include "converter/core/SubtitleFiles.h"
#include "shell/model/LanTable.h"

#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Times are in microseconds: 00:00:01,500 in a file is 1500000 here. The style is a set of font
// style bits, and its default of 0 lets rows for plain text leave it out.
struct TCueWant {
    int64_t start, end;
    std::string text;
    unsigned style = 0;
};

// Turning a list into text lets one EXPECT_EQ compare count, order and content together, and a
// failure prints both lists. MarksAndLineEndsGiveTheSameCues spells out this format by hand, so a
// change here has to be made there too.
std::string Show(const std::vector<TCueWant>& cues) {
    std::string s;
    for (const TCueWant& c : cues)
        s += std::to_string(c.start) + "-" + std::to_string(c.end) + " [" + c.text + "] " + std::to_string(c.style) +
             "\n";
    return s;
}

// Keeps just the four fields that TCueWant holds. Font name, size, colour, alignment and scale are
// lost here, so AssStylesGiveFontsColoursAndScale reads them from the cues directly.
std::vector<TCueWant> Got(const TMySubList& cues) {
    std::vector<TCueWant> out;
    for (const auto& c : cues)
        out.push_back({c->Start, c->Ends, c->Text, c->Font.Style});
    return out;
}

std::string WriteFile(const std::string& name, const std::string& bytes) {
    // Static, so the directory is made on the first call and shared by later ones; writing a name
    // again replaces the earlier file.
    static const std::string dir = testsupport::MakeTempDir("subtitle_files");
    const std::string path = dir + name;
    // Binary mode keeps CR LF and the zero bytes of UTF-16 as given. The stream is a temporary
    // that closes at the end of this statement, so the bytes are in the file before the path is
    // returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The events are out of time order on purpose: the line at 5 s comes before those at 1 s, so a
// reader that does not sort fails. The "Later, with, commas" text checks that commas in the last
// field do not split it. The drawing between {\p1} and {\p0} still gives a cue, with empty text,
// while the comment line, the unreadable time, the reversed times and the line under [Fonts] give
// none.
const char* kAss = "[Script Info]\n"
                   "Title: test\n"
                   "PlayResY: 288\n"
                   "\n"
                   "[V4+ Styles]\n"
                   "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
                   "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
                   "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
                   "Style: Default,Arial,60,&H000000FF,&H00FFFFFF,&H00000000,&H00000000,-1,0,0,0,100,100,0,0,1,2,"
                   "0,2,10,10,10,1\n"
                   "Style: Top,DejaVu Sans,18.6,&HFFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,-1,-1,0,100,100,0,0,1,"
                   "2,0,8,10,10,10,1\n"
                   "\n"
                   "[Events]\n"
                   "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                   "Dialogue: 0,0:00:05.00,0:00:06.00,Top,,0,0,0,,Later, with, commas\n"
                   "Comment: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,not shown\n"
                   "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,Hello{\\i1}, world{\\i0}\\Nagain\n"
                   "\n"
                   "Dialogue: 0,0:00:01.00,0:00:03.00,*Top,,0,0,0,,{\\pos(1,2)}{\\b1}same\\hstart{\\b0}\n"
                   "Dialogue: 0,0:00:07.00,0:00:08.00,Default,,0,0,0,,{\\p1}m 0 0 l 100 0 100 100{\\p0}\n"
                   "Dialogue: 0,0:00:09.00,0:00:10.00,Nobody,,0,0,0,,open {brace\n"
                   "Dialogue: 0,0:0x:09.00,0:00:10.00,Default,,0,0,0,,bad time\n"
                   "Dialogue: 0,0:00:12.00,0:00:11.00,Default,,0,0,0,,ends before it starts\n"
                   "Dialogue: 0,10:00:00.00,10:00:01.00,Default,,0,0,0,,ten hours\n"
                   "\n"
                   "[Fonts]\n"
                   "Dialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,not an event\n";

// An empty cues list means that the read has to return false as well as leave no cues.
struct TSnippet {
    const char* name;
    const char* ext;
    std::string text;
    std::vector<TCueWant> cues;
};

// The row without [Script Info] is built from kAss itself, cut at its first "Format:" and put
// behind a new styles heading. Its styles and events are therefore the same as in the row that
// reads, and the missing opening section is what makes it fail.
TEST(SubtitleFilesTest, SnippetsToCueLists) {
    const unsigned B = plat::fsBold, I = plat::fsItalic, U = plat::fsUnderline;
    // Wanted cues are listed by start time, not in file order: "ten" comes first in its file but
    // last here, and 1:02:03,004 is 3723.004 s, or 3723004000. In the stray bracket row, "< c
    // <<d>" goes as one tag, the lone ">" signs are dropped, and removing {f} leaves the spaces on
    // both sides of it, hence the double space. An unclosed brace is dropped in SRT ("{h" gives
    // "h") but stays in ASS ("open {brace").
    const std::vector<TSnippet> rows = {
        {"srt: two cues, tags, the last without a blank line after it",
         ".srt",
         "1\n00:00:01,500 --> 00:00:04,000\nHello\nworld\n\n2\n00:00:05,000 --> 00:00:06,000\n"
         "<B>Bold</b> <font color=\"red\">red</font>{\\an8} <i>x</I>",
         {{1500000, 4000000, "Hello\r\nworld"}, {5000000, 6000000, "Bold red x", B | I}}},
        {"srt: cues without blank lines between them; a number line only ends a cue before a time line",
         ".srt",
         "1\n00:00:01,000 --> 00:00:02,000\n2019\nwas a year\n2\n00:00:03,000 --> "
         "00:00:04,000\n<u>under</u>\n",
         {{1000000, 2000000, "2019\r\nwas a year"}, {3000000, 4000000, "under", U}}},
        {"srt: hours of one and two digits, and times that do not read",
         ".srt",
         "10:00:00,000 --> 10:00:01,000\nten\n\n1:02:03,004 --> 1:02:04,000\none\n\n"
         "00:00:xx,000 --> 00:00:02,000\nlost\n\n00:00:09,000 --> 00:00:08,000\nbackwards\n\n"
         "00:61:00,000 --> 00:62:00,000\nno such minute\n\n00:00:01,000 -> 00:00:02,000\nno arrow\n",
         {{3723004000, 3724000000, "one"}, {36000000000, 36001000000, "ten"}}},
        {"srt: stray angle brackets and braces",
         ".srt",
         "00:00:01,000 --> 00:00:02,000\na >b< c <<d>> e {f} g {h\n",
         {{1000000, 2000000, "a b e  g h"}}},
        {"vtt: header, style and note blocks, cue settings, short times, entities",
         ".vtt",
         "WEBVTT - a title\n\nSTYLE\n::cue { color: yellow }\n\nNOTE a remark\n\nid-1\n"
         "00:01.000 --> 00:02.500 align:start line:0\n<v Bob>Tom &amp; Jerry &lt;3</v>\n\n"
         "01:00:00.000 --> 01:00:01.000\n<c.yellow>late</c>\n",
         {{1000000, 2500000, "Tom & Jerry <3"}, {3600000000, 3601000000, "late"}}},
        {"WebVTT text in a file named .srt",
         ".srt",
         "WEBVTT\n\n00:01.000 --> 00:02.000\nshort times\n",
         {{1000000, 2000000, "short times"}}},
        {"ass: styles, comment lines, override blocks, drawings, sections",
         ".ass",
         kAss,
         {{1000000, 2500000, "Hello, world\r\nagain", B},
          {1000000, 3000000, "same start", I | U},
          {5000000, 6000000, "Later, with, commas", I | U},
          {7000000, 8000000, "", B},
          {9000000, 10000000, "open {brace"},
          {36000000000, 36001000000, "ten hours", B}}},
        {"ass: a script that does not begin with [Script Info]",
         ".ass",
         std::string("[V4+ Styles]\n") + (kAss + std::string(kAss).find("Format:")),
         {}},
        {"ass: no events Format line",
         ".ass",
         "[Script Info]\n[V4+ Styles]\nFormat: Name, Fontname\nStyle: Default,Arial\n[Events]\n"
         "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,x\n",
         {}},
    };
    for (const TSnippet& row : rows) {
        TMySubList cues;
        // Rows with the same extension share one path, so a row has to be read before the next one
        // is written.
        const std::string file = WriteFile(std::string("snippet") + row.ext, row.text);
        const bool ok = ReadSubtitleFile(file, cues);
        EXPECT_EQ(ok, !row.cues.empty()) << row.name;
        EXPECT_EQ(Show(Got(cues)), Show(row.cues)) << row.name;
    }
}

// The indexes follow the sorted list, not the script: 0 and 1 are the two cues starting at 1 s,
// and 4 is the one at 9 s with the style Nobody.
TEST(SubtitleFilesTest, AssStylesGiveFontsColoursAndScale) {
    TMySubList cues;
    ASSERT_TRUE(ReadSubtitleFile(WriteFile("styles.ass", kAss), cues));
    ASSERT_GE(cues.size(), 3u);
    const TMySub& hello = *cues[0]; // Default
    EXPECT_EQ(hello.Style, "Default");
    EXPECT_EQ(hello.Font.Name, "Arial");
    // The height is the style's font size with its sign turned.
    EXPECT_EQ(hello.Font.Height, -60);
    // ASS colours are written in the order alpha, blue, green, red, so the FF at the end is red.
    EXPECT_EQ(hello.Font.Color, plat::RGBColor(255, 0, 0)); // &H000000FF
    EXPECT_EQ(hello.Alignment, 2);
    // Taken from the script's PlayResY line.
    EXPECT_EQ(hello.scale, 288);
    const TMySub& same = *cues[1]; // "*Top": the star is not part of the name
    EXPECT_EQ(same.Style, "Top");
    EXPECT_EQ(same.Font.Name, "DejaVu Sans");
    EXPECT_EQ(same.Font.Height, -19);                          // 18.6 rounded
    EXPECT_EQ(same.Font.Color, plat::RGBColor(255, 255, 255)); // &HFFFFFF
    EXPECT_EQ(same.Alignment, 8);
    // An unknown style: a default font, alignment 0.
    const TMySub& open = *cues[4];
    // The name from the event is kept although no style matches it.
    EXPECT_EQ(open.Style, "Nobody");
    EXPECT_EQ(open.Alignment, 0);
    EXPECT_EQ(open.Font.Color, plat::RGBColor(255, 255, 255));
    // SRT cues: the default font.
    ASSERT_TRUE(ReadSubtitleFile(WriteFile("default.srt", "00:00:01,000 --> 00:00:02,000\nx\n"), cues));
    // The read has refilled cues, so hello, same and open, which refer to the earlier cues, must
    // not be used from here on.
    EXPECT_EQ(cues[0]->Font.Name, "微软雅黑");
    EXPECT_EQ(cues[0]->Font.Height, -20);
    EXPECT_EQ(cues[0]->Alignment, 2);
    EXPECT_EQ(cues[0]->scale, 0);
}

// Works for ASCII only, as it just pairs the character with a zero byte: "A" becomes 41 00 in
// little-endian order and 00 41 in big-endian.
std::string Utf16(const std::string& ascii, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
        // Has to be a char: appending the literal "\0" would add nothing, since a C string ends at
        // its first zero.
        if (bigEndian) out += '\0';
        out += c;
        if (!bigEndian) out += '\0';
    }
    return out;
}

TEST(SubtitleFilesTest, MarksAndLineEndsGiveTheSameCues) {
    const std::string srt = "1\n00:00:01,500 --> 00:00:04,000\nHello\nworld\n\n2\n00:00:05,000 --> 00:00:06,000\nbye\n";
    std::string crlf;
    for (char c : srt)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // Lines inside a cue are joined with CR LF even when the file used LF alone.
    const std::string want = "1500000-4000000 [Hello\r\nworld] 0\n5000000-6000000 [bye] 0\n";
    const std::vector<std::pair<const char*, std::string>> files = {
        {"LF", srt},
        {"CR LF", crlf},
        {"UTF-8 mark", "\xEF\xBB\xBF" + crlf},
        {"UTF-16LE mark", Utf16(crlf, false)},
        {"UTF-16BE mark", Utf16(srt, true)},
    };
    for (const auto& [name, bytes] : files) {
        TMySubList cues;
        EXPECT_TRUE(ReadSubtitleFile(WriteFile("marked.srt", bytes), cues)) << name;
        EXPECT_EQ(Show(Got(cues)), want) << name;
    }
    // An ASS script with a mark before "[Script Info]".
    TMySubList cues;
    EXPECT_TRUE(ReadSubtitleFile(WriteFile("marked.ass", "\xEF\xBB\xBF" + std::string(kAss)), cues));
    EXPECT_EQ(cues.size(), 6u);
    // A missing or empty file reads as empty.
    EXPECT_FALSE(ReadSubtitleFile(WriteFile("empty.srt", ""), cues));
    // The list still held the six ASS cues, so a failed read has to clear it too.
    EXPECT_TRUE(cues.empty());
    EXPECT_FALSE(ReadSubtitleFile("/nonexistent/none.srt", cues));
}

TEST(SubtitleFilesTest, LinesThatAreNotUtf8ComeFromTheUsersCodePage) {
    struct TRow {
        const char* lang;
        std::string bytes;
        std::string want;
    };
    // The German literal is split because a hex escape takes as many hex digits as follow: "\xDFe"
    // would be read as one escape. In the last row the byte 85 becomes U+FFFD (EF BF BD) and the
    // 40 after it survives as "@", so one bad byte does not swallow its neighbour.
    const std::vector<TRow> rows = {
        {"fr", "Caf\xE9 cr\xE8me \x80", "Café crème €"},
        {"de",
         "Stra\xDF"
         "e",
         "Straße"},
        {"jp", "\x93\xFA\x96\x7B\x8C\xEA", "日本語"},
        {"chs", "\xC4\xE3\xBA\xC3", "你好"},
        {"cht", "\xA7\x41\xA6\x6E", "你好"},
        {"en", "UTF-8 stays: Café", "UTF-8 stays: Café"},
        // Bytes the code page cannot read either.
        {"jp", "a\x85\x40", "a\xEF\xBF\xBD@"},
    };
    for (const TRow& r : rows) {
        // The added second line shows that a line in the legacy code page does not disturb the
        // line end or the text after it.
        const std::vector<std::string> lines = DecodeSubtitleLines(r.bytes + "\r\nnext", r.lang);
        ASSERT_EQ(lines.size(), 2u) << r.lang;
        EXPECT_EQ(lines[0], r.want) << r.lang;
        EXPECT_EQ(lines[1], "next");
    }
    EXPECT_EQ(AnsiCodePageName("jp"), "CP932");
    // An unknown language falls back to the Western code page.
    EXPECT_EQ(AnsiCodePageName("xx"), "CP1252");

    // A Shift_JIS file read for a Japanese user; a UTF-8 line among them
    // stays as it is.
    const std::string saved = shell::CurrentLanguage;
    shell::CurrentLanguage = "jp";
    TMySubList cues;
    const bool ok = ReadSubtitleFile(
        WriteFile("sjis.srt", "00:00:01,000 --> 00:00:02,000\n\x93\xFA\x96\x7B\x8C\xEA\n日本語\n"), cues);
    // The language is global, so it is put back before the assertions: a failing ASSERT leaves the
    // test at once and would skip a later restore.
    shell::CurrentLanguage = saved;
    ASSERT_TRUE(ok);
    ASSERT_EQ(cues.size(), 1u);
    EXPECT_EQ(cues[0]->Text, "日本語\r\n日本語");
}

TEST(SubtitleFilesTest, LongLinesAndEqualStarts) {
    // A line is at most 65535 bytes; the rest of it is skipped.
    const std::string longText(70000, 'x');
    TMySubList cues;
    ASSERT_TRUE(
        ReadSubtitleFile(WriteFile("long.srt", "00:00:01,000 --> 00:00:02,000\n" + longText + "\nend\n"), cues));
    // The 4465 bytes beyond the limit do not turn into a line of their own; "end" follows
    // directly.
    EXPECT_EQ(cues[0]->Text, std::string(65535, 'x') + "\r\nend");
    // Sorted by start; equal starts keep the file's order.
    ASSERT_TRUE(ReadSubtitleFile(WriteFile("order.srt", "00:00:03,000 --> 00:00:04,000\nc\n\n"
                                                        "00:00:01,000 --> 00:00:04,000\na1\n\n"
                                                        "00:00:01,000 --> 00:00:02,000\na2\n\n"
                                                        "00:00:00,500 --> 00:00:04,000\nfirst\n"),
                                 cues));
    std::string order;
    for (const auto& c : cues)
        order += c->Text + " ";
    // a1 stays before a2 although a2 ends earlier, so the end time plays no part in the order.
    EXPECT_EQ(order, "first a1 a2 c ");
}

TEST(SubtitleFilesTest, CommaFieldsAndMakeSubXP) {
    // Fields count from 0, and an empty one still counts. With true as the last argument the
    // result runs on to the end of the text, commas included; an index past the last field gives
    // an empty string.
    EXPECT_EQ(CountCommas("a,b,,c"), 3);
    EXPECT_EQ(GetCommaField("a,b,,c", 0, false), "a");
    EXPECT_EQ(GetCommaField("a,b,,c", 1, false), "b");
    EXPECT_EQ(GetCommaField("a,b,,c", 2, false), "");
    EXPECT_EQ(GetCommaField("a,b,,c", 1, true), "b,,c");
    EXPECT_EQ(GetCommaField("a,b", 5, true), "");

    TDVDItem item;
    // Any value but 0 would do: it makes the reset by MakeSubXP visible.
    item.SubIndex = 7;
    std::vector<std::string> shown;
    int waits = 0;
    // These hooks outlive the test and capture its local variables by reference, so they have to
    // be replaced before it returns.
    SubtitleReadSeams().BeginWait = [&] { ++waits; };
    SubtitleReadSeams().ShowTip = [&](const std::string& key) { shown.push_back(key); };
    // The upper-case extension has to be recognised as well.
    EXPECT_TRUE(MakeSubXP(WriteFile("make.SRT", "00:00:01,000 --> 00:00:02,000\nx\n"), item, false));
    EXPECT_EQ(item.SubText.size(), 1u);
    EXPECT_EQ(item.SubIndex, 0);
    EXPECT_EQ(shown, std::vector<std::string>{"string_0835"});
    EXPECT_EQ(waits, 1); // no mark: the wait window
    // A file that follows neither grammar empties the list.
    EXPECT_FALSE(MakeSubXP(WriteFile("make.ass", "\xEF\xBB\xBFnothing\n"), item, true));
    EXPECT_TRUE(item.SubText.empty());
    EXPECT_EQ(waits, 1); // a marked file: no wait window
    EXPECT_EQ(shown.size(), 1u);
    SubtitleReadSeams() = TSubtitleReadSeams{};
}

} // namespace
