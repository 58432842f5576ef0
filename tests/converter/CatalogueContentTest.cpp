// Beyond the catalogue lint (CatalogueLintTest): the shipped catalogues name
// encoders that the command-line builder maps (a name it does not know is
// passed to FFmpeg as it stands, so "H.264" fails the conversion), and each
// profile's own values stand in its choice lists (the dialog shows a value
// it cannot find as a typed custom value).
#include "converter/core/ConverterUtils.h"
#include "converter/core/ProfileCatalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace {

// One row per shipped catalogue. The code picks the file through CatalogueFileName, and channel is
// indexed in step with the counts array in the last test, so the order of its four names matters.
struct Language {
    const char* code;
    const char* channel[4]; // the dialog's names of 1, 2, 6 and 8 channels
};

// Both tests walk this table, so a language without a row here goes unchecked. The names are
// compared byte for byte with the catalogue text, including accents, case and spacing.
const Language kLanguages[] = {
    {"en", {"Mono", "Stereo", "5.1 surround", "7.1 surround"}},
    {"de", {"Mono", "Stereo", "5.1 Surround-Sound", "7.1 Surround-Sound"}},
    {"fr", {"Mono", "Stéréo", "5.1 surround", "7.1 surround"}},
    {"es", {"Mono", "Estéreo", "5.1 Surround", "7.1 Surround"}},
    {"jp", {"モノラル", "ステレオ", "5.1chサラウンド", "7.1chサラウンド"}},
    {"chs", {"单声道", "双声道立体声", "5.1环绕立体声", "7.1环绕立体声"}},
    {"cht", {"單聲道", "雙聲道立體聲", "5.1環繞立體聲", "7.1環繞立體聲"}},
};

// Splits on bare commas without trimming: "a,,b" gives "a", "" and "b", and a trailing comma gives
// a final empty item. Only an empty string gives an empty list, so a profile without choices holds
// no value at all.
std::vector<std::string> Split(const std::string& s) {
    std::vector<std::string> out;
    if (s.empty()) return out;
    size_t from = 0;
    for (;;) {
        size_t comma = s.find(',', from);
        out.push_back(s.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) return out;
        from = comma + 1;
    }
}

// An exact match, with case and spaces counting.
bool Holds(const std::vector<std::string>& list, const std::string& v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

std::string Lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // the bytes of non-English names can be where char is signed.
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::vector<TFormat> Catalogue(const Language& lang) {
    const std::string file =
        std::string(MOVANTA_SOURCE_DIR) + "/resources/format/" + converter::CatalogueFileName(lang.code);
    converter::TCatalogueParse parse = converter::ReadCatalogueFile(file);
    // EXPECT rather than ASSERT, because ASSERT's bare return does not compile in a function that
    // returns a value. After a failed load the entries are still handed back, and the callers loop
    // over whatever is there.
    EXPECT_EQ(parse.Status, converter::TCatalogueStatus::csLoaded) << file << ": " << parse.Error;
    return parse.Entries;
}

// The language's automatic text: the first audio encoder choice (the lint
// holds every profile to it).
std::string AutomaticText(const std::vector<TFormat>& entries) {
    return entries.empty() ? std::string() : Split(entries.front().AudioEnclist).front();
}

TEST(CatalogueContent, EncoderNamesAreOnesTheOutputOptionsMap) {
    // Names must be in lower case here, since each catalogue name is lowered before the lookup.
    const std::set<std::string> video = {"h264",
                                         "x264",
                                         "h265",
                                         "x265",
                                         "vp8",
                                         "vp9",
                                         "xvid",
                                         "divx",
                                         "av1",
                                         "ogv",
                                         "mpeg4",
                                         "mpeg2video",
                                         "mpeg1video",
                                         "wmv2",
                                         "mjpeg",
                                         "copy",
                                         "prores 422 proxy",
                                         "prores 422 lt",
                                         "prores 422",
                                         "prores 422 hq",
                                         "prores 4444",
                                         "prores 4444 xq"};
    const std::set<std::string> audio = {"aac",  "ac3",  "eac3",      "mp3",       "ogg", "vorbis", "opus",
                                         "flac", "alac", "pcm_s16le", "pcm_s24le", "mp2", "wmav2",  "copy"};
    for (const Language& lang : kLanguages) {
        std::vector<TFormat> entries = Catalogue(lang);
        // Taken anew for each catalogue because the text is in that catalogue's language. It is
        // compared as it stands, without lowering.
        const std::string automatic = AutomaticText(entries);
        for (const TFormat& e : entries) {
            SCOPED_TRACE(std::string(lang.code) + " entry " + std::to_string(e.ID));
            std::vector<std::string> a = Split(e.AudioEnclist), v = Split(e.VideoEnclist);
            for (const std::string& n : a)
                EXPECT_TRUE(n == automatic || audio.count(Lower(n))) << n;
            for (const std::string& n : v)
                EXPECT_TRUE(n == automatic || video.count(Lower(n))) << n;
            // An empty encoder passes. Otherwise the match is exact, unlike the lookup above:
            // "h264" fails against a list that holds only "H264", though both are known names.
            EXPECT_TRUE(e.AudioEncoder.empty() || Holds(a, e.AudioEncoder)) << e.AudioEncoder;
            EXPECT_TRUE(e.VideoEncoder.empty() || Holds(v, e.VideoEncoder)) << e.VideoEncoder;
        }
    }
}

TEST(CatalogueContent, ProfileValuesStandInTheirChoiceLists) {
    // The range-for keeps the returned vector alive for the whole loop, so e stays valid.
    for (const Language& lang : kLanguages)
        for (const TFormat& e : Catalogue(lang)) {
            SCOPED_TRACE(std::string(lang.code) + " entry " + std::to_string(e.ID));
            // Sizes of 0 (audio profiles) and -1 (automatic size) name no picture size, so there
            // is nothing to look up.
            if (e.Width > 0 && e.Height > 0) {
                EXPECT_TRUE(Holds(Split(e.Resolution), std::to_string(e.Width) + "*" + std::to_string(e.Height)));
            }
            if (e.Video_Bitrate > 0) {
                // An integer rate is divided whole: 1500000 looks for "1500 kbps", and so would
                // 1500500.
                EXPECT_TRUE(Holds(Split(e.VideoBitrate), std::to_string(e.Video_Bitrate / 1000) + " kbps"));
            }
            if (e.Frame_Rate > 0) {
                // std::to_string would write a floating rate with six decimals, 25 as "25.000000".
                EXPECT_TRUE(Holds(Split(e.FrameRate), FloatToDotText(e.Frame_Rate) + " fps")) << e.FrameRate;
            }
            if (e.Audio_Bitrate > 0) {
                // Dividing by 1000.0 keeps a fraction that the video check drops: 64500 becomes
                // 64.5, not 64.
                EXPECT_TRUE(Holds(Split(e.AudioBitrate), FloatToDotText(e.Audio_Bitrate / 1000.0) + " kbps"));
            }
            if (e.Sample_Rate > 0) {
                EXPECT_TRUE(Holds(Split(e.SampleRate), std::to_string(e.Sample_Rate) + " Hz"));
            }
            // Same order as Language::channel: 6 channels is k = 2, so the English list must hold
            // "5.1 surround". A count outside these four matches no k and is not checked.
            const int counts[] = {1, 2, 6, 8};
            for (int k = 0; k < 4; ++k) {
                if (e.Channels == counts[k]) {
                    EXPECT_TRUE(Holds(Split(e.Channel), lang.channel[k])) << e.Channel;
                }
            }
        }
}

} // namespace
