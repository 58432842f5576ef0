// The scan of streams and languages over file-information texts: real texts
// of the decoder on generated files (two audio languages with a default,
// subtitles with a title, transport-stream and MP4 stream ids), hand-made
// edge cases, MediaInfo's answers as a recorded table, and the language-code
// routines for the output's metadata. The last cases run the decoder and the
// real MediaInfo on fixtures made at test time.
#include "converter/core/MediaInfoLib.h"
#include "converter/core/StreamLanguages.h"
#include "media/FFDecode.h"
#include "platform/StringList.h"
#include "platform/Text.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Lines joined with the decoder's CR LF.
std::string Text(std::initializer_list<const char*> lines) {
    // Each list element becomes one line and gets its own CR LF, the last one included, so a text
    // ends with a line end. Neighbouring literals without a comma between them are one element:
    // the long stream lines above are split in the source only and stay single lines in the text.
    std::string t;
    for (const char* l : lines)
        t += std::string(l) + "\r\n";
    return t;
}

// The decoder's text of an MKV with video, English and German AAC (the
// German one default) and two subrip streams (French titled "Forced", one
// without tag), as FFmpeg 5.1 prints it.
const std::string kTwoLanguagesMkv = Text({
    "File Name: /tmp/two.mkv",
    "Format Name: matroska,webm",
    "Format Long Name: Matroska / WebM",
    "File Size: 13.12 KB",
    "Metadata:",
    "  ENCODER         : Lavf59.27.100",
    "Duration: 00:00:01.133, start: 0.000000, bitrate: 95 kb/s",
    "  Stream #0, 0, 1/1000: Video: mpeg4 (Simple Profile), yuv420p(tv, progressive), 64x48 [SAR 1:1 DAR 4:3], 10 "
    "fps, 10 tbr, 1k tbn, start: 0.128000",
    "      Metadata:",
    "        ENCODER         : Lavc59.37.100 mpeg4",
    "        DURATION        : 00:00:01.128000000",
    "  Stream #1(eng), 0, 1/1000: Audio: aac (LC), 8000 Hz, mono, fltp, start: 0.000000",
    "      Metadata:",
    "        ENCODER         : Lavc59.37.100 aac",
    "        DURATION        : 00:00:01.128000000",
    "  Stream #2(ger), 0, 1/1000: Audio: aac (LC), 8000 Hz, mono, fltp (default), start: 0.000000",
    "      Metadata:",
    "        ENCODER         : Lavc59.37.100 aac",
    "        DURATION        : 00:00:01.128000000",
    "  Stream #3(fre), 0, 1/1000: Subtitle: subrip, start: 0.000000, duration: 00:00:01.133",
    "      Metadata:",
    "        title           : Forced",
    "        ENCODER         : Lavc59.37.100 srt",
    "        DURATION        : 00:00:01.028000000",
    "  Stream #4, 0, 1/1000: Subtitle: subrip, start: 0.000000, duration: 00:00:01.133",
    "      Metadata:",
    "        ENCODER         : Lavc59.37.100 srt",
    "        DURATION        : 00:00:00.928000000",
});

// A transport stream: stream ids in square brackets stand before the tags.
const std::string kTransportStream = Text({
    "File Name: /tmp/two.ts",
    "Format Name: mpegts",
    "Duration: 00:00:01.026, start: 1.418189, bitrate: 493 kb/s",
    "Program 1 ",
    "  Metadata:",
    "    service_name    : Service01",
    "  Stream #0[0x100], 0, 1/90000: Video: mpeg2video (Main) ([2][0][0][0] / 0x0002), yuv420p(tv, progressive), "
    "64x48 [SAR 1:1 DAR 4:3], 25 fps, 25 tbr, 90k tbn, start: 1.440000, duration: 00:00:01.005",
    "  Stream #1[0x101](eng), 0, 1/90000: Audio: mp2 ([4][0][0][0] / 0x0004), 22050 Hz, mono, s16p, 160 kb/s, "
    "start: 1.418189, duration: 00:00:00.997",
    "  Stream #2[0x102](spa), 0, 1/90000: Audio: mp2 ([4][0][0][0] / 0x0004), 22050 Hz, mono, s16p, 160 kb/s, "
    "start: 1.418189, duration: 00:00:00.997",
});

// An MP4 with Japanese sound (default) and an English mov_text subtitle.
const std::string kMp4 = Text({
    "File Name: /tmp/two.mp4",
    "Duration: 00:00:01.005, start: 0.000000, bitrate: 79 kb/s",
    "  Stream #0[0x1](und), 0, 1/10240: Video: mpeg4 (Simple Profile) (mp4v / 0x7634706D), yuv420p, 64x48 [SAR 1:1 "
    "DAR 4:3], 29 kb/s, 10 fps, 10 tbr, 10240 tbn (default), start: 0.000000, duration: 00:00:01.005",
    "      Metadata:",
    "        handler_name    : VideoHandler",
    "  Stream #1[0x2](jpn), 0, 1/8000: Audio: aac (LC) (mp4a / 0x6134706D), 8000 Hz, mono, fltp, 28 kb/s (default), "
    "start: 0.000000, duration: 00:00:01.005",
    "      Metadata:",
    "        handler_name    : SoundHandler",
    "  Stream #2[0x3](eng), 0, 1/1000000: Subtitle: mov_text (tx3g / 0x67337874), 0 kb/s (default), start: 0.000000, "
    "duration: 00:00:00.805",
    "      Metadata:",
    "        handler_name    : SubtitleHandler",
});

// MediaInfo's answers, recorded from the real library on the same files.
class TRecordedFacts : public mediainfo::TStreamFacts {
public:
    using TKey = std::tuple<int, size_t, std::string>;
    // A key is the stream kind as a number, the position among the streams of that kind and the
    // parameter name. The map is taken by value and moved in, so a table can be written directly
    // in the call.
    explicit TRecordedFacts(std::map<TKey, std::string> v) : FValues(std::move(v)) {}
    // Stands in for the library during a scan: it notes the question, then answers from the table.
    std::string Get(mediainfo::TStreamKind k, size_t n, const std::string& p) const override {
        // Noted before the lookup, so questions without an answer are logged too. A request for
        // the title of the first text stream reads "Title#3.0": the parameter, the kind, the
        // position.
        FAsked.push_back(p + "#" + std::to_string(int(k)) + "." + std::to_string(n));
        auto it = FValues.find(TKey(int(k), n, p));
        // An unknown key gives an empty string instead of an error. The scan takes that as having
        // no name and goes on to its next source, which is what the fallback cases rely on.
        return it == FValues.end() ? std::string() : it->second;
    }
    // Mutable because Get is const in the interface. The shared constants below collect entries
    // from every scan that uses them, so a test that compares the log needs a table of its own.
    mutable std::vector<std::string> FAsked;

private:
    std::map<TKey, std::string> FValues;
};

// Kind 2 is audio and kind 3 is text. Positions count within the kind: the English track is audio
// 0 here although it is Stream #1 in the transport stream's text, after the video.
const TRecordedFacts kTsFacts({{{2, 0, "Language/String"}, "English"}, {{2, 1, "Language/String"}, "Spanish"}});
// The subtitle has no Title entry on purpose. That question comes back empty, and the scan has to
// ask for Language/String to reach "English".
const TRecordedFacts kMp4Facts({{{2, 0, "Language/String"}, "Japanese"}, {{3, 0, "Language/String"}, "English"}});

// One row of the scan table: the input text, the optional MediaInfo answers and everything
// GetLanguage must deliver for them.
struct TScanCase {
    const char* what;
    // A copy of the text, so rows can share the recorded constants or bring a short text of their
    // own.
    std::string info;
    // Not owned. Null means a scan without MediaInfo, where names can come only from the text;
    // otherwise it points to one of the constants above, which outlive the table.
    const mediainfo::TStreamFacts* facts;
    // An audio entry is the name, a blank, the codec line up to its third comma, and the stream
    // index. "aac (LC), 8000 Hz, mono, fltp" of Stream #1(eng) gives "English aac (LC), 8000 Hz,
    // mono,1". Without a name two blanks stand in its place. Commas from a title become
    // semicolons, so the last comma is still the one before the index.
    std::vector<std::string> audio;
    // A subtitle entry puts the codec first, then the name, then the index. Here a title beats the
    // language tag: fre with the title Forced gives "subrip Forced,3", while an audio stream
    // tagged the same way is "French". With neither a title nor a tag the name is "Default".
    std::vector<std::string> subtitles;
    // The position in the audio list, not the stream index: in the first row the German track is
    // stream 2 but the second audio entry, so 1 is expected. It is 0 when no audio stream is
    // marked, and also when there is no audio at all.
    int defaultAudio;
};

const std::vector<TScanCase>& ScanCases() {
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid. A new row needs all six values in the order of the fields; the texts of what appear
    // in failure messages.
    static const std::vector<TScanCase> cases = {
        {"two languages, the second default; a subtitle titled Forced wins over its tag, one without anything",
         kTwoLanguagesMkv,
         nullptr,
         {"English aac (LC), 8000 Hz, mono,1", "German aac (LC), 8000 Hz, mono,2"},
         {"subrip Forced,3", "subrip Default,4"},
         1},
        {"transport stream without MediaInfo: the ids hide the tags",
         kTransportStream,
         nullptr,
         {"  mp2, 22050 Hz, mono,1", "  mp2, 22050 Hz, mono,2"},
         {},
         0},
        {"transport stream with MediaInfo's languages",
         kTransportStream,
         &kTsFacts,
         {"English mp2, 22050 Hz, mono,1", "Spanish mp2, 22050 Hz, mono,2"},
         {},
         0},
        {"MP4 with MediaInfo: audio from Language/String, the subtitle's empty Title falls back to it",
         kMp4,
         &kMp4Facts,
         {"Japanese aac (LC), 8000 Hz, mono,1"},
         {"mov_text English,2"},
         0},
        {"MP4 without MediaInfo", kMp4, nullptr, {"  aac (LC), 8000 Hz, mono,1"}, {"mov_text Default,2"}, 0},
        {"the default audio being the last stream of the file",
         Text({"  Stream #0(eng), 0, 1/1000: Audio: ac3, 48000 Hz, stereo, fltp, 192 kb/s",
               "  Stream #1(fre), 0, 1/1000: Audio: ac3, 48000 Hz, 5.1(side), fltp, 384 kb/s (default)"}),
         nullptr,
         {"English ac3, 48000 Hz, stereo,0", "French ac3, 48000 Hz, 5.1(side),1"},
         {},
         1},
        {"an audio stream tagged fre and titled Forced is French; und stays und for both kinds",
         Text({"  Stream #0(fre), 0, 1/1000: Audio: aac (LC), 48000 Hz, stereo, fltp", "      Metadata:",
               "        title           : Forced", "  Stream #1(und), 0, 1/1000: Audio: mp3, 44100 Hz, stereo, fltp",
               "  Stream #2(und), 0, 1/1000: Subtitle: ass"}),
         nullptr,
         {"French aac (LC), 48000 Hz, stereo,0", "und mp3, 44100 Hz, stereo,1"},
         {"ass und,2"},
         0},
        {"two-letter tags jp ch dk gr, a title naming an untagged stream, the table's other-length names",
         Text({"  Stream #0(jp), 0: Audio: aac, 48000 Hz, stereo, fltp",
               "  Stream #1(ch), 0: Audio: aac, 48000 Hz, stereo, fltp", "  Stream #2(dk), 0: Subtitle: subrip",
               "  Stream #3(gr), 0: Subtitle: dvd_subtitle (dvdsub), 720x480",
               "  Stream #4, 0: Audio: opus, 48000 Hz, stereo, fltp", "      Metadata:",
               "        title           : fil", "  Stream #5(nob), 0: Audio: flac, 44100 Hz, stereo, s16"}),
         nullptr,
         {"Japanese aac, 48000 Hz, stereo,0", "Chinese aac, 48000 Hz, stereo,1", "Filipino opus, 48000 Hz, stereo,4",
          "Norwegian Bokmål flac, 44100 Hz, stereo,5"},
         {"subrip Danish,2", "dvd_subtitle Greek,3"},
         0},
        {"two- and three-digit indexes are read whole, with their tags",
         Text({"  Stream #12(eng), 0: Audio: aac, 48000 Hz, stereo, fltp", "  Stream #123(deu), 0: Subtitle: subrip"}),
         nullptr,
         {"English aac, 48000 Hz, stereo,12"},
         {"subrip German,123"},
         0},
        {"outside text in titles: a comma and a quote cannot move the stream number",
         Text({"  Stream #2(eng), 0: Subtitle: subrip (srt)",
               "      Metadata:", "        title           : English, SDH \"x, 0 -y /tmp/o -map 0\"",
               "  Stream #3, 0: Audio: pcm_s16le, 8000 Hz, 1 channels, s16, 128 kb/s",
               "      Metadata:", "        title           : Commentary, director"}),
         nullptr,
         {"Commentary; director pcm_s16le, 8000 Hz, 1 channels,3"},
         {"subrip English; SDH \"x; 0 -y /tmp/o -map 0\",2"},
         0},
        {"the word default inside a title does not make a stream default; fewer than three commas stop at the line end",
         Text({"  Stream #0(eng), 0: Audio: aac, 48000 Hz", "      Metadata:", "        title           : default mix",
               "  Stream #1(ger), 0: Audio: aac, 48000 Hz, stereo, fltp (default)"}),
         nullptr,
         {"English aac, 48000 Hz,0", "German aac, 48000 Hz, stereo,1"},
         {},
         1},
        {"video, data and attachment streams are skipped and count nowhere",
         Text({"  Stream #0, 0: Video: h264 (High), yuv420p, 64x48",
               "  Stream #1, 0: Data: bin_data (text / 0x74786574)", "  Stream #2, 0: Attachment: ttf",
               "  Stream #3(spa), 0: Audio: vorbis, 44100 Hz, stereo, fltp"}),
         nullptr,
         {"Spanish vorbis, 44100 Hz, stereo,3"},
         {},
         0},
        {"no stream at all", Text({"File Name: x.txt", "Duration: N/A, bitrate: N/A"}), nullptr, {}, {}, 0},
        {"a damaged text: stream marks without index or line",
         "Stream #Stream #(eng)Stream #5: Audio",
         nullptr,
         {" ,1"},
         {},
         0},
    };
    return cases;
}

// Gives the list as a plain vector, so that one comparison covers the number of entries, their
// order and their text, and a failure prints both sides.
std::vector<std::string> Items(const plat::TStringList& l) {
    return l.Items();
}

} // namespace

// Runs each row through one call of GetLanguage and compares the returned default and both lists.
TEST(StreamLanguageScan, TableOfInformationTexts) {
    for (const TScanCase& c : ScanCases()) {
        // All rows share the same expectations below, so a failure could not be told apart by its
        // place in the source; the trace adds the row's description to the message.
        SCOPED_TRACE(c.what);
        plat::TStringList audio, subs;
        // Both lists start with an old entry to check that the scan empties them before filling.
        // Without that, "stale" would stand in front of the results, and the rows that expect an
        // empty list would fail as well.
        audio.Add("stale");
        subs.Add("stale");
        // The path is the same for every row, so the differences in the results can come only from
        // the text and the facts.
        EXPECT_EQ(GetLanguage("/tmp/file", c.info, audio, subs, c.facts), c.defaultAudio);
        EXPECT_EQ(Items(audio), c.audio);
        EXPECT_EQ(Items(subs), c.subtitles);
        // Entries must stay on one line. The row with "aac, 48000 Hz" has only one comma in its
        // codec part, so a search for the third comma that ran past the line end would pull the
        // Metadata lines into the entry.
        for (const std::string& e : Items(audio))
            EXPECT_TRUE(plat::IsValidUTF8(e) && e.find_first_of("\r\n") == std::string::npos) << e;
    }
}

// MediaInfo counts audio and text streams separately, and is asked only for
// streams without a name: audio Language/String before Title (its part
// after '/'), subtitles Title before Language/String.
TEST(StreamLanguageScan, MediaInfoFallbackOrderAndCounters) {
    // Audio and subtitles alternate so that the three ways of counting differ: Stream #3 is
    // subtitle 1 and Stream #4 is audio 2. Only Stream #0 has a tag that gives it a name; the
    // others carry an id in brackets and depend on the facts.
    const std::string info = Text({"  Stream #0(eng), 0: Audio: aac, 48000 Hz, stereo, fltp",
                                   "  Stream #1[0x21], 0: Subtitle: dvb_subtitle ([6][0][0][0] / 0x0006)",
                                   "  Stream #2[0x22], 0: Audio: ac3, 48000 Hz, stereo, fltp",
                                   "  Stream #3[0x23], 0: Subtitle: dvb_subtitle ([6][0][0][0] / 0x0006)",
                                   "  Stream #4[0x24], 0: Audio: mp2, 48000 Hz, stereo, s16p"});
    // Each stream takes another path. Audio 1 has only a Title, and the part after '/' is used.
    // Audio 2 answers with the code "fil", which still goes through the name table and becomes
    // Filipino. Subtitle 0 has no Title and falls back to Danish. Subtitle 1 has both, and Signs
    // wins over Finnish.
    TRecordedFacts facts({{{2, 1, "Title"}, "Main/Director's cut"},
                          {{2, 2, "Language/String"}, "fil"},
                          {{3, 0, "Language/String"}, "Danish"},
                          {{3, 1, "Title"}, "Signs"},
                          {{3, 1, "Language/String"}, "Finnish"}});
    plat::TStringList audio, subs;
    // No stream line carries "(default)", so the first audio entry counts as the default.
    EXPECT_EQ(GetLanguage("f.ts", info, audio, subs, &facts), 0);
    // Director's cut landing on stream 2 shows that the audio position also advances for Stream
    // #0, which is named by its tag. If it did not, stream 2 would be asked for as audio 0 and
    // find nothing.
    EXPECT_EQ(Items(audio),
              (std::vector<std::string>{"English aac, 48000 Hz, stereo,0", "Director's cut ac3, 48000 Hz, stereo,2",
                                        "Filipino mp2, 48000 Hz, stereo,4"}));
    EXPECT_EQ(Items(subs), (std::vector<std::string>{"dvb_subtitle Danish,1", "dvb_subtitle Signs,3"}));
    // The log follows the streams in file order. Streams 1 and 2 need two questions each because
    // the first is unanswered; streams 3 and 4 stop after one. There is no entry with #2.0, since
    // the tagged Stream #0 is never looked up.
    EXPECT_EQ(facts.FAsked, (std::vector<std::string>{"Title#3.0", "Language/String#3.0", "Language/String#2.1",
                                                      "Title#2.1", "Title#3.1", "Language/String#2.2"}));
}

// Guards the two language tables against edits: some entries at fixed positions, the code lengths,
// the encoding of the names and the uniqueness of the codes.
TEST(StreamLanguageScan, TablesAreTheConstantData) {
    // The indexes are fixed: adding or removing a row in front of entry 86 or 202 moves it and
    // fails here, even if the rest of the table is unchanged.
    EXPECT_STREQ(kTwoLetterLanguages[0].Code, "en");
    EXPECT_STREQ(kTwoLetterLanguages[86].Name, "Filipino");
    EXPECT_STREQ(kOtherLanguages[0].Name, "Filipino");
    EXPECT_STREQ(kOtherLanguages[202].Code, "zul");
    // Counts the codes of both tables together; a code listed twice ends with a count above 1 and
    // is reported below.
    std::map<std::string, int> seen;
    for (const TLanguageName& e : kTwoLetterLanguages) {
        EXPECT_EQ(std::string(e.Code).size(), 2u) << e.Code;
        ++seen[e.Code];
    }
    for (const TLanguageName& e : kOtherLanguages) {
        // Codes of two letters belong in the other table. The length is what separates the two, so
        // a code cannot stand in both.
        EXPECT_NE(std::string(e.Code).size(), 2u) << e.Code;
        // Some names have letters outside ASCII, such as Volapük and Norwegian Bokmål, and must be
        // stored as UTF-8 to pass the same check on the scan's entries.
        EXPECT_TRUE(plat::IsValidUTF8(e.Name)) << e.Code;
        ++seen[e.Code];
    }
    for (const auto& [code, n] : seen)
        EXPECT_EQ(n, 1) << code << " twice";
    // The lookup is exact: "eng" is found, while "ENG" and "EN" come back as they are. So do
    // unknown, one-letter and empty tags, which lets a title like Forced pass through as a name.
    // The blank at the end of "Serbian " is part of the table's data and is expected unchanged.
    const std::pair<const char*, const char*> names[] = {
        {"sr", "Serbian "}, {"EN", "EN"}, {"eng", "English"}, {"vol", "Volapük"}, {"nob", "Norwegian Bokmål"},
        {"und", "und"},     {"e", "e"},   {"", ""},           {"ENG", "ENG"},     {"Forced", "Forced"}};
    for (const auto& [tag, name] : names)
        EXPECT_EQ(LanguageDisplayName(tag), name) << tag;
}

// Reads back the number that GetLanguage puts at the end of an entry; -1 means that the entry has
// none.
TEST(StreamLanguageScan, StreamIndexAfterTheLastComma) {
    // Only the text after the last comma counts, and all of it must be digits. "English aac (LC),
    // 48000 Hz, stereo,1" gives 1 despite its other commas; "* /home/a/b,c.srt" leaves "c.srt" and
    // gives -1. A sign is refused, so -1 is never a number that was read, and 99999999999, which
    // does not fit a 32-bit int, gives -1 instead of a wrapped index.
    const std::pair<const char*, int> rows[] = {{"English aac (LC), 48000 Hz, stereo,1", 1},
                                                {"subrip English; SDH,12", 12},
                                                {"* /home/a/b,c.srt", -1},
                                                {"subrip x,", -1},
                                                {"no comma", -1},
                                                {"x,1a", -1},
                                                {"x,-1", -1},
                                                {"x,99999999999", -1}};
    for (const auto& [entry, index] : rows)
        EXPECT_EQ(StreamIndexOfEntry(entry), index) << entry;
}

TEST(LanguageCodes, NormalizeToIso639T) {
    // Two-letter codes in lower case become three-letter ones, in the form nearer the language's
    // own name: "de" gives "deu". Three-letter codes are not converted, so "ger" stays "ger", and
    // plain codes without an entry, such as "cr" or "EN", pass unchanged. Refused input gives a
    // string of two quote characters, which differs from the empty result for empty input.
    const std::pair<const char*, const char*> rows[] = {
        {"en", "eng"},
        {"de", "deu"},
        {"fr", "fra"},
        {"zh", "zho"},
        {"cs", "ces"},
        {"kw", "cor"},
        {"nb", "nob"},
        {"cr", "cr"},
        {"ii", "ii"},
        {"za", "za"},
        {"EN", "EN"},
        {"xx", "xx"},
        {"e", "e"},
        {"", ""},
        {"eng", "eng"},
        {"ger", "ger"},
        {"und", "und"},
        {"pt-BR", "pt-BR"},
        // Anything that is not a plain code never reaches a command line.
        {"(eng)", "\"\""},
        {"e)", "\"\""},
        {"en\" -y", "\"\""},
        {"en g", "\"\""},
        {"fr\n", "\"\""},
        {"é", "\"\""}};
    for (const auto& [code, out] : rows)
        EXPECT_EQ(NormalizeLanguageCode(code), out) << code;
}

TEST(LanguageCodes, AlternateSpellings) {
    // The mapping goes one way: "deu" gives "ger", but "ger" gives itself, so a second call does
    // not lead back. A result equal to the input means that there is no other spelling. Upper case
    // is not matched.
    const std::pair<const char*, const char*> rows[] = {{"deu", "ger"}, {"fre", "fra"}, {"cze", "ces"}, {"rum", "ron"},
                                                        {"swe", "sve"}, {"nob", "nor"}, {"ger", "ger"}, {"fra", "fra"},
                                                        {"DEU", "DEU"}, {"", ""}};
    for (const auto& [code, out] : rows)
        EXPECT_EQ(AlternateLanguageCode(code), out) << code;
}

// The language an external subtitle or audio file's name carries.
TEST(LanguageCodes, FromExternalFileNames) {
    // The code is the last part before the extension, set off by a dot, underscore or hyphen, and
    // is then normalized: "a.b.nl.srt" gives "nld". A region after it is dropped, so "pt-BR" and
    // "zh_CN" give "por" and "zho". Case is ignored here, unlike in NormalizeLanguageCode: "EN"
    // gives "eng". In "/s/Film.en" the code is itself the extension, and in "/s/en.srt" no film
    // name precedes it, so both give nothing.
    const std::pair<const char*, const char*> rows[] = {{"/s/Film.en.srt", "eng"},
                                                        {"/s/Film.eng.srt", "eng"},
                                                        {"/s/Film.de.srt", "deu"},
                                                        {"/s/Film.ger.srt", "ger"},
                                                        {"/s/Film_fr.srt", "fra"},
                                                        {"/s/Film-it.ass", "ita"},
                                                        {"/s/Film.pt-BR.srt", "por"},
                                                        {"/s/Film.zh_CN.srt", "zho"},
                                                        {"/s/Film.es-419.srt", "spa"},
                                                        {"/s/Film_pt-BR.srt", "por"},
                                                        {"/s/Film.EN.srt", "eng"},
                                                        {"/s/Film_DE.srt", "deu"},
                                                        {"/s/My Film (2020).fr.m4a", "fra"},
                                                        {"/s/a.b.nl.srt", "nld"},
                                                        {"C:\\s\\Film.sv.srt", "swe"},
                                                        // No language: no such part, not a code, a non-standard name, a
                                                        // region without a language, or the code in the folder's name.
                                                        {"/s/Film.srt", ""},
                                                        {"/s/Film.final.srt", ""},
                                                        {"/s/My-Film.srt", ""},
                                                        {"/s/Film.jp.srt", ""},
                                                        {"/s/Film.xx.srt", ""},
                                                        {"/s/Film.e.srt", ""},
                                                        {"/s/Film.en2.srt", ""},
                                                        {"/s/Film.fr-Paris.srt", ""},
                                                        {"/s/en.srt", ""},
                                                        {"/s/.en", ""},
                                                        {"/de.x/Film.srt", ""},
                                                        {"/s/Film.en", ""},
                                                        {"", ""},
                                                        {"/s/Film.en\" -y.srt", ""},
                                                        {"/s/Film.é.srt", ""}};
    for (const auto& [name, code] : rows)
        EXPECT_EQ(FileNameLanguageCode(name), code) << name;
}

// The decoder's real text and the real MediaInfo on generated files: the
// scan reads what the decoder prints.
TEST(StreamLanguageScan, RealDecoderAndMediaInfoOnGeneratedFiles) {
    const std::string dir = testsupport::FixtureDir();
    const std::string srt = dir + "scan-fr.srt";
    // The temporary stream is destroyed at the end of this statement, which writes and closes the
    // file before ffmpeg opens it below.
    std::ofstream(srt) << "1\r\n00:00:00,000 --> 00:00:00,500\r\nBonjour, toi\r\n";
    // The order of the -map options sets the stream numbers: video 0, audio 1 and 2, subtitles 3
    // and 4. The default flag is cleared on the first audio and set on the second, so the expected
    // result of 1 cannot come from a scan that merely falls back to 0. The second subtitle gets no
    // language and no title, to reach the "Default" name.
    const std::string mkv = testsupport::MakeFixture(
        "scan-two-languages.mkv",
        "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i sine=sample_rate=8000:duration=1 "
        "-f lavfi -i sine=frequency=660:sample_rate=8000:duration=1 -i '" +
            srt + "' -i '" + srt +
            "' -map 0:v -map 1:a -map 2:a -map 3:s -map 4:s -c:v mpeg4 -c:a aac -c:s srt "
            "-metadata:s:a:0 language=eng -metadata:s:a:1 language=ger -disposition:a:0 0 -disposition:a:1 default "
            "-metadata:s:s:0 language=fre -metadata:s:s:0 title=Forced");
    // The rates differ from the MKV's because the codecs do: MPEG-2 video has no 10 fps, and the
    // mp2 encoder does not take 8000 Hz.
    const std::string ts = testsupport::MakeFixture("scan-two-languages.ts",
                                                    "-f lavfi -i testsrc=size=64x48:rate=25:duration=0.5 "
                                                    "-f lavfi -i sine=sample_rate=22050:duration=0.5 "
                                                    "-f lavfi -i sine=frequency=660:sample_rate=22050:duration=0.5 "
                                                    "-map 0:v -map 1:a -map 2:a -c:v mpeg2video -c:a mp2 "
                                                    "-metadata:s:a:0 language=eng -metadata:s:a:1 language=spa");
    ASSERT_FALSE(mkv.empty());
    ASSERT_FALSE(ts.empty());
    // One decoder and one MediaInfo object serve both files. The decoder's libraries must be
    // loaded before the first LoadFile.
    TDIZuzoziv dec;
    ASSERT_TRUE(dec.LoadAVLib(ExeFolder())) << dec.LastErrMsg();
    mediainfo::TMediaInfo mi;
    ASSERT_TRUE(mi.Valid()) << mediainfo::MediaInfoLoadError() << " (tools/setup.sh installs libmediainfo0v5)";

    ASSERT_TRUE(dec.LoadFile(mkv)) << dec.LastErrMsg();
    plat::TStringList audio, subs;
    // Without facts, the names and the default must come from the decoder's text alone. The result
    // 1 is the German track's place in the list; its stream index is 2.
    EXPECT_EQ(GetLanguage(mkv, dec.FileInfoText(), audio, subs, nullptr), 1);
    // Fatal on purpose: the lines below index both entries.
    ASSERT_EQ(audio.Count(), 2);
    // rfind with position 0 tests only whether the entry starts with this text. What follows may
    // vary with the FFmpeg in use; the stream index is checked separately.
    EXPECT_EQ(audio[0].rfind("English aac (LC), 8000 Hz, mono", 0), 0u) << audio[0];
    EXPECT_EQ(StreamIndexOfEntry(audio[0]), 1);
    EXPECT_EQ(audio[1].rfind("German aac", 0), 0u) << audio[1];
    EXPECT_EQ(StreamIndexOfEntry(audio[1]), 2);
    EXPECT_EQ(Items(subs), (std::vector<std::string>{"subrip Forced,3", "subrip Default,4"}));
    // MediaInfo names the untagged subtitle by nothing either: "Default".
    ASSERT_TRUE(mi.Open(mkv));
    EXPECT_EQ(mi.Get(mediainfo::skText, 0, "Format"), "UTF-8"); // the item's source subtitle codec
    // The same lists are used again, so this scan must replace the entries of the one before.
    // MediaInfo has to have the same file open as the decoder, or its positions would refer to
    // other streams.
    EXPECT_EQ(GetLanguage(mkv, dec.FileInfoText(), audio, subs, mediainfo::FactsOf(&mi)), 1);
    EXPECT_EQ(Items(subs), (std::vector<std::string>{"subrip Forced,3", "subrip Default,4"}));
    dec.CloseFile();

    ASSERT_TRUE(dec.LoadFile(ts)) << dec.LastErrMsg();
    ASSERT_TRUE(mi.Open(ts));
    // In a transport stream the ids in brackets hide the tags, so these names come from MediaInfo;
    // without it the entries would begin with two blanks, as in the table. No track is marked as
    // default, hence 0.
    EXPECT_EQ(GetLanguage(ts, dec.FileInfoText(), audio, subs, mediainfo::FactsOf(&mi)), 0);
    ASSERT_EQ(audio.Count(), 2);
    EXPECT_EQ(audio[0].rfind("English mp2", 0), 0u) << audio[0];
    EXPECT_EQ(audio[1].rfind("Spanish mp2", 0), 0u) << audio[1];
    // The list still held the MKV's two subtitles before this scan, so being empty shows that it
    // was cleared even though the file has no subtitle stream.
    EXPECT_TRUE(subs.Empty());
}
