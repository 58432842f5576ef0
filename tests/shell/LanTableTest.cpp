/*
 * Checks how a language file's bytes become keys, texts and fonts, how a language is picked and
 * loaded, and whether the shipped files hold what the sources ask for. The grammar and encoding
 * tests parse strings into tables of their own. The loading and choice list tests work on state
 * shared by the whole process: LanPlaces names the ini file and the folder to read, and LanList is
 * the table that loading fills. Tests that set LanPlaces clear it at their end, so that later
 * tests don't read their folders. The last two tests scan the source tree and its resources/lang
 * folder instead.
 */
#include "shell/model/LanTable.h"

#include "platform/IniFiles.h"
#include "platform/Text.h"
#include "tests/support/FileText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <unistd.h>
#include <vector>

using namespace shell;
namespace fs = std::filesystem;

namespace {

const fs::path kSourceRoot = MOVANTA_SOURCE_DIR;
const fs::path kLangDir = kSourceRoot / "resources" / "lang";

// SetText gets the raw bytes of a file, so the same helper serves UTF-8 and UTF-16; the zero bytes
// of UTF-16 survive because std::string carries its own length.
TLanTable Table(const std::string& text) {
    TLanTable t;
    t.SetText(text);
    return t;
}

// The process id keeps test runs going at the same time apart, and removing the folder first means
// that a file left by an earlier process with the same id can't satisfy a check.
fs::path TempDir(const std::string& name) {
    fs::path d = fs::path(testing::TempDir()) / ("lan_" + std::to_string(getpid()) + "_" + name);
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

// Binary mode keeps line ends and UTF-16 bytes as given. The temporary stream closes at the end of
// the statement, so the file is complete when the caller loads it.
void Write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

} // namespace

// The line after the first line equal to the key, in any letter case, is its value: an optional
// [font, size], then the text between the braces, where #13 stands for a carriage return. An open
// brace runs on over further lines, joined without a break: "{one ", "middle", "last} dropped"
// gives "one middlelast". A value line that is empty or starts with a slash makes the key absent,
// while one without a usable brace pair is present with an empty text. In "a, k, k, {v}" the first
// k wins although it is the value of a, so the text is empty.
TEST(LanTable, ValueLineGrammar) {
    struct Case {
        const char* name;
        const char* table; // key "k"
        bool present;
        const char* text;
        const char* fontName; // GetLanFontName
        int fontSize;         // GetLanFontSize
    } cases[] = {
        {"plain", "k\n{A B}\n", true, "A B", "Arial", 18},
        {"carriage return", "k\n{A B#13C D}\n", true, "A B\rC D", "Arial", 18},
        {"font prefix", "k\n[Tahoma, 20]{x}\n", true, "x", "Tahoma", 20},
        {"size only", "k\n[20]{x}\n", true, "x", "", 20},
        {"size not a number", "k\n[Tahoma, abc]{x}\n", true, "x", "Tahoma", 18},
        {"comment", "k\n/comment {x}\n", false, "", "Arial", 18},
        {"empty value line", "k\n\n{x}\n", false, "", "Arial", 18},
        {"no brace", "k\nplain words\n", true, "", "Arial", 18},
        {"closing before opening", "k\n}x{\n", true, "", "Arial", 18},
        {"tail after the brace dropped", "k\n{x} tail\n", true, "x", "Arial", 18},
        {"over three lines", "k\n{one \nmiddle\nlast} dropped\nnext\n", true, "one middlelast", "Arial", 18},
        {"to the end of the table", "k\n{open\nrest", true, "openrest", "Arial", 18},
        {"key on the last line", "other\n{x}\nk", false, "", "Arial", 18},
        {"missing key", "other\n{x}\n", false, "", "Arial", 18},
        {"case of the key", "K\n{upper}\nk\n{lower}\n", true, "upper", "Arial", 18},
        {"key searched among value lines too", "a\nk\nk\n{v}\n", true, "", "Arial", 18},
        {"CR line ends", "k\r{cr}\r", true, "cr", "Arial", 18},
        {"CR LF line ends", "k\r\n[Arial , 16 ]{crlf}\r\n", true, "crlf", "Arial", 16},
    };
    // The three getters are checked for absent keys too: they answer with an empty text, Arial and
    // 18, so callers get usable values without looking at present.
    for (const auto& c : cases) {
        TLanTable t = Table(c.table);
        TLanValue v = t.Value("k");
        EXPECT_EQ(v.present, c.present) << c.name;
        EXPECT_EQ(t.GetLanText("k"), c.text) << c.name;
        EXPECT_EQ(t.GetLanFontName("k"), c.fontName) << c.name;
        EXPECT_EQ(t.GetLanFontSize("k"), c.fontSize) << c.name;
    }
    EXPECT_EQ(Table("STRING_0548\n{big}\n").GetLanText("string_0548"), "big");
}

TEST(LanTable, EncodingsGiveTheSameTable) {
    std::string utf8 = "k\r\n{Größe 中文}\r\nz\n{last}";
    std::u16string u16 = u"k\r\n{Größe 中文}\r\nz\n{last}";
    // Each UTF-16 form starts with its byte order mark. The mark must not become part of the first
    // line, or key k would not be found.
    std::string le = "\xFF\xFE", be = "\xFE\xFF";
    for (char16_t ch : u16) {
        le += char(ch & 0xFF);
        le += char(ch >> 8);
        be += char(ch >> 8);
        be += char(ch & 0xFF);
    }
    for (const std::string& bytes : {utf8, "\xEF\xBB\xBF" + utf8, le, be}) {
        TLanTable t = Table(bytes);
        EXPECT_EQ(t.GetLanText("k"), "Größe 中文");
        EXPECT_EQ(t.GetLanText("z"), "last");
        // Four lines: CR LF counts as one break, and the last line counts although nothing ends
        // it.
        EXPECT_EQ(t.Lines().size(), 4u);
    }
}

// A broken unit of a UTF-16 file spoils one character, not the table.
TEST(LanTable, ALoneSurrogateBecomesOneReplacementCharacter) {
    auto encode = [](const std::u16string& u, bool be) {
        std::string s = be ? "\xFE\xFF" : "\xFF\xFE";
        for (char16_t ch : u) {
            char hi = char(ch >> 8), lo = char(ch & 0xFF);
            s += be ? hi : lo;
            s += be ? lo : hi;
        }
        return s;
    };
    // Some literals are split after the escape because a following b would be read as one more hex
    // digit. In "high before high" the first unit is alone and the second pairs with the low one
    // after it, so a decoder may replace only the lone unit and must look at the next one afresh.
    struct Case {
        const char* name;
        std::u16string text;
        const char* k; // the text of key k
    } cases[] = {
        {"lone high",
         u"k\n{a\xD83D"
         u"b}\nz\n{last}",
         "a\uFFFDb"},
        {"lone low",
         u"k\n{a\xDE00"
         u"b}\nz\n{last}",
         "a\uFFFDb"},
        {"high before high", u"k\n{\xD83D\xD83D\xDE00}\nz\n{last}", "\uFFFD\U0001F600"},
        {"high at the end of a line", u"k\n{a}\xD83D\nz\n{last}", "a"},
        {"pair", u"k\n{\xD83D\xDE00}\nz\n{last}", "\U0001F600"},
    };
    for (const auto& c : cases)
        for (bool be : {false, true}) {
            TLanTable t = Table(encode(c.text, be));
            EXPECT_EQ(t.GetLanText("k"), c.k) << c.name << (be ? " BE" : " LE");
            // Key z comes after the broken unit. Were the line end after a lone high surrogate
            // swallowed with it, z would be glued to the line before and not be found.
            EXPECT_EQ(t.GetLanText("z"), "last") << c.name << (be ? " BE" : " LE");
        }
    // An odd last byte is one replacement character too.
    TLanTable odd = Table(encode(u"z\n{last}\nk\n{x", false) + "A");
    EXPECT_EQ(odd.GetLanText("z"), "last");
    // The brace of k is left open, so its text runs to the end of the data and takes in the
    // replacement for the odd byte.
    EXPECT_EQ(odd.GetLanText("k"), "x\uFFFD");

    // Loading such a file switches the language instead of keeping the old one.
    fs::path dir = TempDir("surrogate");
    Write(dir / "Lanen.txt", "setok\n{OK}\n");
    Write(dir / "Lande.txt", encode(u"setok\n{Gut \xDC00}\n", false));
    LanPlaces() = {"", dir.string()};
    // English goes in first so that the table holds "OK": both keeping the old table and falling
    // back to English would then show "OK" below instead of the German text.
    ASSERT_TRUE(LoadLanguage("en"));
    ASSERT_TRUE(LoadLanguage("de"));
    EXPECT_EQ(LanList().GetLanText("setok"), "Gut \uFFFD");
    LanPlaces() = {};
}

TEST(LanTable, LoadingFallsBackToEnglishAndKeepsTheOldTable) {
    fs::path dir = TempDir("load");
    Write(dir / "Lanen.txt", "setok\n{OK}\n");
    Write(dir / "LanFR.txt", "setok\n{D'accord}\n");
    std::string ini = (dir / "config.ini").string();
    LanPlaces() = {ini, dir.string()};

    // There is no Lande.txt here, so the text comes from Lanen.txt while CurrentLanguage still
    // says de.
    plat::TIniFile(ini).WriteString("Setup", "Language", "de");
    ASSERT_TRUE(LoadLanTable());
    EXPECT_EQ(CurrentLanguage, "de"); // the code stays as read
    EXPECT_EQ(LanList().GetLanText("setok"), "OK");

    plat::TIniFile(ini).WriteString("Setup", "Language", "fr"); // file name without case
    ASSERT_TRUE(LoadLanTable());
    EXPECT_EQ(LanList().GetLanText("setok"), "D'accord");

    // Without an ini file the language is en. This load also puts "OK" back in the table, which
    // the failing loads below must leave there.
    fs::remove(dir / "config.ini");
    ASSERT_TRUE(LoadLanTable());
    EXPECT_EQ(CurrentLanguage, "en");

    // No file at all, or an empty one: false, the table stays.
    fs::remove(dir / "Lanen.txt");
    EXPECT_FALSE(LoadLanTable());
    Write(dir / "Lanen.txt", "");
    EXPECT_FALSE(LoadLanTable());
    EXPECT_EQ(LanList().GetLanText("setok"), "OK");
    LanPlaces() = {};
}

TEST(LanTable, ChoiceListsComeFromTheTable) {
    LanList().SetText("string_0050\n{Orig}\nstring_0060\n{On}\nstring_0061\n{Off}\n"
                      "string_0405\n{Img}\nstring_0406\n{Txt}\n");
    // The stale entry must be gone afterwards: filling replaces the items, so it can be repeated
    // after each language change without growing the lists.
    AspectChoices().Add("stale");
    FillChoiceLists();
    EXPECT_EQ(AspectChoices().Items(), (std::vector<std::string>{"Orig", "4:3", "16:9", "37:20", "47:20"}));
    EXPECT_EQ(NormChoices().Items(), (std::vector<std::string>{"Orig", "PAL", "NTSC"}));
    // Off comes first although its key, string_0061, is the later one; the order of the items is
    // not the order of the keys.
    EXPECT_EQ(DeinterlaceChoices().Items(), (std::vector<std::string>{"Off", "On"}));
    EXPECT_EQ(WatermarkKindChoices().Items(), (std::vector<std::string>{"Img", "Txt"}));
}

// Every key the sources use has a text in every language file, and the
// files are translations, not copies of the English one.
TEST(LanTable, EveryKeyInEveryLanguageFile) {
    std::set<std::string> keys;
    const std::regex stringKey(R"re("(string_[0-9]{4,5})")re");
    // Takes the first quoted string after the opening bracket of such a call, with no semicolon in
    // between: SetLanButtonKey(other, "sizeonly") gives sizeonly.
    const std::regex callKey(
        R"re((?:GetLanText|SetLanButtonKey|SetLanLabel|SetLanText|SetLanItem|GetLanCanvasText|GetLanFontName|GetLanFontSize|TellUser|AskQuestion)\([^;"]*"([^"]+)")re");
    // Table rows: {lrLabel, "Label1", "string_0001"} gives the second string, and {lrButton,
    // "setok", nullptr} gives the first, because a row without a key uses the control's name as
    // its key.
    const std::regex rowKey(
        R"re(\{\s*(?:shell::)?lr(?:Button|ButtonKey|Label|Hint|Text|Item)\s*,\s*"([^"]+)"\s*,\s*(?:"([^"]+)"|nullptr))re");
    int files = 0;
    for (const char* folder : {"controls", "shell", "converter", "editing", "downloader", "farewell", "tools"}) {
        if (!fs::exists(kSourceRoot / folder)) continue;
        for (const auto& e : fs::recursive_directory_iterator(kSourceRoot / folder)) {
            auto ext = e.path().extension();
            if (ext != ".cpp" && ext != ".h") continue;
            ++files;
            std::string src = testsupport::FileText(e.path());
            for (std::sregex_iterator it(src.begin(), src.end(), stringKey), end; it != end; ++it)
                keys.insert((*it)[1]);
            for (std::sregex_iterator it(src.begin(), src.end(), callKey), end; it != end; ++it)
                keys.insert((*it)[1]);
            for (std::sregex_iterator it(src.begin(), src.end(), rowKey), end; it != end; ++it) {
                bool byName = !(*it)[2].matched;
                keys.insert(byName ? (*it)[1].str() : (*it)[2].str());
            }
        }
    }
    // A scan that found nothing would let the loops below pass without checking a key. The next
    // three lines probe one pattern each.
    ASSERT_GT(files, 10);
    EXPECT_TRUE(keys.count("string_0050")) << "the scan misses keys";
    EXPECT_TRUE(keys.count("setok")) << "the scan misses keys named after controls";
    EXPECT_TRUE(keys.count("GalleryToggle")) << "the scan misses keys of calls";

    TLanTable english;
    english.SetText(testsupport::FileText(kLangDir / "Lanen.txt"));
    for (const std::string& code : LanguageCodes()) {
        fs::path file = kLangDir / ("Lan" + code + ".txt");
        ASSERT_TRUE(fs::exists(file)) << file;
        TLanTable t;
        t.SetText(testsupport::FileText(file));
        int same = 0;
        for (const std::string& key : keys) {
            TLanValue v = t.Value(key);
            EXPECT_TRUE(v.present && !v.text.empty()) << code << ": " << key;
            same += code != "en" && v.text == english.GetLanText(key);
        }
        // Single texts may equal the English ones, but fewer than half: with 400 keys 199 equal
        // texts pass and 200 fail. For English itself the count stays 0.
        EXPECT_LT(same * 2, int(keys.size())) << code << " repeats the English texts";
    }
}

// A key is found by its first line, so a key written twice (in any letter
// case) hides its second text, and a value line left without its key (a
// merge that kept one side's value only) is read by nobody.
TEST(LanTable, EveryLanguageFileIsKeysEachFollowedByItsValue) {
    for (const std::string& code : LanguageCodes()) {
        const fs::path file = kLangDir / ("Lan" + code + ".txt");
        std::istringstream in(testsupport::FileText(file));
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) {
            if (!l.empty() && l.back() == '\r') l.pop_back();
            lines.push_back(l);
        }
        std::set<std::string> seen;
        // At the top of each turn i stands on a blank line, a comment or a key; the body moves it
        // on over the value, so value lines are not taken for keys.
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& l = lines[i];
            if (l.empty() || l.rfind("//", 0) == 0) continue;
            const bool value = l[0] == '{' || l[0] == '[';
            EXPECT_FALSE(value) << code << " line " << i + 1 << ": a value without its key: " << l;
            if (value) continue;
            // Keys are compared in lower case because the table's lookup ignores case: "SetOK"
            // after "setok" would never be reached.
            EXPECT_TRUE(seen.insert(plat::LowerCaseASCII(l)).second) << code << ": key " << l << " twice";
            ASSERT_LT(i + 1, lines.size()) << code << ": key " << l << " without a value";
            ++i;
            // Stricter than the table, which takes a line without a brace as a present but empty
            // text.
            EXPECT_TRUE(!lines[i].empty() && (lines[i][0] == '{' || lines[i][0] == '['))
                << code << " line " << i + 1 << ": key " << l << " without a value";
            // Skips the rest of a value that spans lines: for "k", "{one", "two}", "next" i goes
            // from 1 to 2 here and the loop goes on at "next".
            while (i + 1 < lines.size() && lines[i].find('}') == std::string::npos)
                ++i;
        }
    }
}
