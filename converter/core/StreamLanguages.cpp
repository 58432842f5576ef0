/*
 * Turns the text that describes a media file's streams into two lists, one for audio and one for
 * subtitles, whose entries end in a comma and the stream's index. GetLanguage writes these entries
 * and StreamIndexOfEntry reads the index back, so the two must agree on that last comma. The other
 * functions work on language codes alone: a display name for a tag, the three-letter form of a
 * two-letter code, a second spelling of some codes, and a code found in a file name. They share
 * constant tables that are searched from the top; no state is kept between calls.
 */
#include "converter/core/StreamLanguages.h"

#include "converter/core/MediaInfoLib.h"
#include "converter/core/OptionText.h"
#include "platform/StringList.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

// Display names for tags of two characters. Several codes may lead to one name ("ja" and "jp" both
// give "Japanese"). The size in the brackets has to follow the rows: a row too many does not
// compile, and a row removed without lowering it leaves an empty entry that Find still compares.
const TLanguageName kTwoLetterLanguages[87] = {
    {"en", "English"},
    {"fr", "French"},
    {"es", "Spanish"},
    {"sp", "Spanish"},
    {"de", "German"},
    {"ge", "German"},
    {"da", "Danish"},
    {"dk", "Danish"},
    {"fi", "Suomi"},
    {"hr", "Hrvatski (Croatian)"},
    {"el", "Greek"},
    {"gr", "Greek"},
    {"iw", "Hebrew (iw)"},
    {"hu", "Magyar"},
    {"is", "Islenska(Icelandic)"},
    {"bg", "Bulgarian"},
    {"bu", "Bulgarian"},
    {"it", "Italian"},
    {"ja", "Japanese"},
    {"jp", "Japanese"},
    {"pt", "Portuguese"},
    {"po", "Portuguese"},
    {"pl", "Polish"},
    {"ru", "Russian"},
    {"ro", "Romanian"},
    {"ar", "Arabic"},
    {"no", "Norwegian"},
    {"tr", "Turkish"},
    {"tu", "Turkish"},
    {"zh", "Chinese"},
    {"ch", "Chinese"},
    {"ko", "Korean"},
    {"th", "Thai"},
    {"in", "Indonesian"},
    {"hi", "Hindi"},
    {"ms", "Maltese"},
    {"mt", "Maltese"},
    {"cs", "Czech(Ceske)"},
    {"cz", "Czech"},
    {"sk", "Slovakia"},
    {"nl", "Nederlands"},
    {"du", "Dutch"},
    {"sv", "Svenska"},
    {"af", "Afrikaans"},
    {"al", "Albanian"},
    {"am", "Amharic"},
    {"az", "Azerbaijani"},
    {"ba", "Basque"},
    {"bn", "Bengali"},
    {"bs", "Bosnian"},
    {"et", "Estonian"},
    {"ht", "Haitian Creale"},
    {"he", "Hebrew"},
    {"id", "Indonesian"},
    {"ga", "Irish Gaelic"},
    {"kn", "Kannada"},
    {"ku", "Kurdish"},
    {"lo", "Lao"},
    {"lv", "Latvian"},
    {"la", "Latvian"},
    {"lt", "Lithuanian"},
    {"li", "Lithuanian"},
    {"mk", "Macedonian"},
    {"ml", "Malayalam"},
    {"mr", "Marathi"},
    {"mn", "Mongolian"},
    {"ne", "Nepali"},
    {"ps", "Pashto"},
    {"sr", "Serbian "},
    {"si", "Sinhala"},
    {"so", "Somali"},
    {"sw", "Swedish"},
    {"tg", "Tajik"},
    {"ta", "Tamil"},
    {"te", "Telugu"},
    {"ti", "Tigrinya"},
    {"uk", "Ukrainian"},
    {"ur", "Urdu"},
    {"uz", "Uzbek"},
    {"vi", "Vietnamese"},
    {"cy", "Welsh"},
    {"xh", "Xhosa"},
    {"yo", "Yoruba"},
    {"zu", "Zulu"},
    {"sl", "Slovenian"},
    {"ma", "Malaysian"},
    {"ph", "Filipino"},
};

// Display names for tags that are not two characters long. CodeOfPart also uses the codes as its
// list of accepted three-letter codes, so a row added here makes that code count in file names
// too. The size in the brackets must follow the rows, as above.
const TLanguageName kOtherLanguages[203] = {
    {"fil", "Filipino"},
    {"eng", "English"},
    {"deu", "German"},
    {"ger", "German"},
    {"fra", "French"},
    {"fre", "French"},
    {"spa", "Spanish"},
    {"jpn", "Japanese"},
    {"zho", "Chinese"},
    {"chi", "Chinese"},
    {"abk", "Abkhazian"},
    {"aar", "Afar"},
    {"afr", "Afrikaans"},
    {"aka", "Akan"},
    {"sqi", "Albanian"},
    {"alb", "Albanian"},
    {"amh", "Amharic"},
    {"ara", "Arabic"},
    {"arg", "Aragonese"},
    {"hye", "Armenian"},
    {"arm", "Armenian"},
    {"asm", "Assamese"},
    {"ava", "Avaric"},
    {"ave", "Avestan"},
    {"aym", "Aymara"},
    {"aze", "Azerbaijani"},
    {"bam", "Bambara"},
    {"bak", "Bashkir"},
    {"eus", "Basque"},
    {"baq", "Basque"},
    {"bel", "Belarusian"},
    {"ben", "Bengali"},
    {"bih", "Bihari languages"},
    {"bis", "Bislama"},
    {"bos", "Bosnian"},
    {"bre", "Breton"},
    {"bul", "Bulgarian"},
    {"mya", "Burmese"},
    {"bur", "Burmese"},
    {"cat", "Catalan"},
    {"cha", "Chamorro"},
    {"che", "Chechen"},
    {"nya", "Chichewa"},
    {"chv", "Chuvash"},
    {"cor", "Cornish"},
    {"cos", "Corsican"},
    {"hrv", "Croatian"},
    {"ces", "Czech"},
    {"cze", "Czech"},
    {"dan", "Danish"},
    {"div", "Divehi"},
    {"nld", "Dutch"},
    {"dut", "Dutch"},
    {"dzo", "Dzongkha"},
    {"epo", "Esperanto"},
    {"est", "Estonian"},
    {"ewe", "Ewe"},
    {"fao", "Faroese"},
    {"fij", "Fijian"},
    {"fin", "Finnish"},
    {"ful", "Fulah"},
    {"glg", "Galician"},
    {"kat", "Georgian"},
    {"geo", "Georgian"},
    {"ell", "Greek"},
    {"gre", "Greek"},
    {"grn", "Guarani"},
    {"guj", "Gujarati"},
    {"hat", "Haitian"},
    {"hau", "Hausa"},
    {"heb", "Hebrew"},
    {"her", "Herero"},
    {"hin", "Hindi"},
    {"hmo", "Hiri Motu"},
    {"hun", "Hungarian"},
    {"ina", "Interlingua"},
    {"ind", "Indonesian"},
    {"ile", "Interlingue"},
    {"gle", "Irish"},
    {"ibo", "Igbo"},
    {"ipk", "Inupiaq"},
    {"ido", "Ido"},
    {"isl", "Icelandic"},
    {"ice", "Icelandic"},
    {"ita", "Italian"},
    {"iku", "Inuktitut"},
    {"jav", "Javanese"},
    {"kal", "Kalaallisut"},
    {"kan", "Kannada"},
    {"kau", "Kanuri"},
    {"kas", "Kashmiri"},
    {"kaz", "Kazakh"},
    {"khm", "Central Khmer"},
    {"kik", "Kikuyu"},
    {"kin", "Kinyarwanda"},
    {"kir", "Kirghiz"},
    {"kom", "Komi"},
    {"kon", "Kongo"},
    {"kor", "Korean"},
    {"kur", "Kurdish"},
    {"kua", "Kuanyama"},
    {"lat", "Latin"},
    {"ltz", "Luxembourgish"},
    {"lug", "Ganda"},
    {"lim", "Limburgan"},
    {"lin", "Lingala"},
    {"lao", "Lao"},
    {"lit", "Lithuanian"},
    {"lub", "Luba-Katanga"},
    {"lav", "Latvian"},
    {"glv", "Manx"},
    {"mkd", "Macedonian"},
    {"mac", "Macedonian"},
    {"mlg", "Malagasy"},
    {"msa", "Malay"},
    {"may", "Malay"},
    {"mal", "Malayalam"},
    {"mlt", "Maltese"},
    {"mri", "Maori"},
    {"mao", "Maori"},
    {"mar", "Marathi"},
    {"mah", "Marshallese"},
    {"mon", "Mongolian"},
    {"nau", "Nauru"},
    {"nav", "Navajo"},
    {"nde", "North Ndebele"},
    {"nep", "Nepali"},
    {"ndo", "Ndonga"},
    {"nob", "Norwegian Bokmål"},
    {"nno", "Norwegian Nynorsk"},
    {"nor", "Norwegian"},
    {"nbl", "South Ndebele"},
    {"oci", "Occitan"},
    {"oji", "Ojibwa"},
    {"chu", "Church Slavic"},
    {"orm", "Oromo"},
    {"ori", "Oriya"},
    {"oss", "Ossetian"},
    {"pan", "Punjabi"},
    {"pli", "Pali"},
    {"fas", "Persian"},
    {"per", "Persian"},
    {"pol", "Polish"},
    {"pus", "Pashto"},
    {"por", "Portuguese"},
    {"que", "Quechua"},
    {"roh", "Romansh"},
    {"run", "Rundi"},
    {"ron", "Romanian"},
    {"rum", "Romanian"},
    {"rus", "Russian"},
    {"san", "Sanskrit"},
    {"srd", "Sardinian"},
    {"snd", "Sindhi"},
    {"sme", "Northern Sami"},
    {"smo", "Samoan"},
    {"sag", "Sango"},
    {"srp", "Serbian"},
    {"gla", "Gaelic"},
    {"sna", "Shona"},
    {"sin", "Sinhala"},
    {"slk", "Slovak"},
    {"slo", "Slovak"},
    {"slv", "Slovenian"},
    {"som", "Somali"},
    {"sot", "Southern Sotho"},
    {"sun", "Sundanese"},
    {"swa", "Swahili"},
    {"ssw", "Swati"},
    {"swe", "Swedish"},
    {"sve", "Swedish"},
    {"tam", "Tamil"},
    {"tel", "Telugu"},
    {"tgk", "Tajik"},
    {"tha", "Thai"},
    {"tir", "Tigrinya"},
    {"bod", "Tibetan"},
    {"tib", "Tibetan"},
    {"tuk", "Turkmen"},
    {"tgl", "Tagalog"},
    {"tsn", "Tswana"},
    {"ton", "Tonga"},
    {"tur", "Turkish"},
    {"tso", "Tsonga"},
    {"tat", "Tatar"},
    {"twi", "Twi"},
    {"tah", "Tahitian"},
    {"uig", "Uighur"},
    {"ukr", "Ukrainian"},
    {"urd", "Urdu"},
    {"uzb", "Uzbek"},
    {"ven", "Venda"},
    {"vie", "Vietnamese"},
    {"vol", "Volapük"},
    {"wln", "Walloon"},
    {"cym", "Welsh"},
    {"wel", "Welsh"},
    {"wol", "Wolof"},
    {"fry", "West Frisian"},
    {"xho", "Xhosa"},
    {"yid", "Yiddish"},
    {"yor", "Yoruba"},
    {"zul", "Zulu"},
};

namespace {

// ISO 639-1 codes and their ISO 639-2/T codes, "cr", "ii" and "za" left out
// (they keep their two letters in the output's metadata).
constexpr TLanguageName kIso639T[] = {
    {"aa", "aar"}, {"ab", "abk"}, {"ae", "ave"}, {"af", "afr"}, {"ak", "aka"}, {"am", "amh"}, {"an", "arg"},
    {"ar", "ara"}, {"as", "asm"}, {"av", "ava"}, {"ay", "aym"}, {"az", "aze"}, {"ba", "bak"}, {"be", "bel"},
    {"bg", "bul"}, {"bh", "bih"}, {"bi", "bis"}, {"bm", "bam"}, {"bn", "ben"}, {"bo", "bod"}, {"br", "bre"},
    {"bs", "bos"}, {"ca", "cat"}, {"ce", "che"}, {"ch", "cha"}, {"co", "cos"}, {"cs", "ces"}, {"cu", "chu"},
    {"cv", "chv"}, {"cy", "cym"}, {"da", "dan"}, {"de", "deu"}, {"dv", "div"}, {"dz", "dzo"}, {"ee", "ewe"},
    {"el", "ell"}, {"en", "eng"}, {"eo", "epo"}, {"es", "spa"}, {"et", "est"}, {"eu", "eus"}, {"fa", "fas"},
    {"ff", "ful"}, {"fi", "fin"}, {"fj", "fij"}, {"fo", "fao"}, {"fr", "fra"}, {"fy", "fry"}, {"ga", "gle"},
    {"gd", "gla"}, {"gl", "glg"}, {"gn", "grn"}, {"gu", "guj"}, {"gv", "glv"}, {"ha", "hau"}, {"he", "heb"},
    {"hi", "hin"}, {"ho", "hmo"}, {"hr", "hrv"}, {"ht", "hat"}, {"hu", "hun"}, {"hy", "hye"}, {"hz", "her"},
    {"ia", "ina"}, {"id", "ind"}, {"ie", "ile"}, {"ig", "ibo"}, {"ik", "ipk"}, {"io", "ido"}, {"is", "isl"},
    {"it", "ita"}, {"iu", "iku"}, {"ja", "jpn"}, {"jv", "jav"}, {"ka", "kat"}, {"kg", "kon"}, {"ki", "kik"},
    {"kj", "kua"}, {"kk", "kaz"}, {"kl", "kal"}, {"km", "khm"}, {"kn", "kan"}, {"ko", "kor"}, {"kr", "kau"},
    {"ks", "kas"}, {"ku", "kur"}, {"kv", "kom"}, {"kw", "cor"}, {"ky", "kir"}, {"la", "lat"}, {"lb", "ltz"},
    {"lg", "lug"}, {"li", "lim"}, {"ln", "lin"}, {"lo", "lao"}, {"lt", "lit"}, {"lu", "lub"}, {"lv", "lav"},
    {"mg", "mlg"}, {"mh", "mah"}, {"mi", "mri"}, {"mk", "mkd"}, {"ml", "mal"}, {"mn", "mon"}, {"mr", "mar"},
    {"ms", "msa"}, {"mt", "mlt"}, {"my", "mya"}, {"na", "nau"}, {"nb", "nob"}, {"nd", "nde"}, {"ne", "nep"},
    {"ng", "ndo"}, {"nl", "nld"}, {"nn", "nno"}, {"no", "nor"}, {"nr", "nbl"}, {"nv", "nav"}, {"ny", "nya"},
    {"oc", "oci"}, {"oj", "oji"}, {"om", "orm"}, {"or", "ori"}, {"os", "oss"}, {"pa", "pan"}, {"pi", "pli"},
    {"pl", "pol"}, {"ps", "pus"}, {"pt", "por"}, {"qu", "que"}, {"rm", "roh"}, {"rn", "run"}, {"ro", "ron"},
    {"ru", "rus"}, {"rw", "kin"}, {"sa", "san"}, {"sc", "srd"}, {"sd", "snd"}, {"se", "sme"}, {"sg", "sag"},
    {"si", "sin"}, {"sk", "slk"}, {"sl", "slv"}, {"sm", "smo"}, {"sn", "sna"}, {"so", "som"}, {"sq", "sqi"},
    {"sr", "srp"}, {"ss", "ssw"}, {"st", "sot"}, {"su", "sun"}, {"sv", "swe"}, {"sw", "swa"}, {"ta", "tam"},
    {"te", "tel"}, {"tg", "tgk"}, {"th", "tha"}, {"ti", "tir"}, {"tk", "tuk"}, {"tl", "tgl"}, {"tn", "tsn"},
    {"to", "ton"}, {"tr", "tur"}, {"ts", "tso"}, {"tt", "tat"}, {"tw", "twi"}, {"ty", "tah"}, {"ug", "uig"},
    {"uk", "ukr"}, {"ur", "urd"}, {"uz", "uzb"}, {"ve", "ven"}, {"vi", "vie"}, {"vo", "vol"}, {"wa", "wln"},
    {"wo", "wol"}, {"xh", "xho"}, {"yi", "yid"}, {"yo", "yor"}, {"zh", "zho"}, {"zu", "zul"},
};

// Here the second field is another code, not a display name. The pairs work from left to right
// only: "deu" gives "ger", but "ger" is not found and stays as it is.
constexpr TLanguageName kAlternateCodes[] = {
    {"deu", "ger"}, {"fre", "fra"}, {"cze", "ces"}, {"rum", "ron"}, {"swe", "sve"}, {"nob", "nor"},
};

// Exact, case-sensitive search; the first matching row wins. The result points into the constant
// table, so the caller must not free it, and it is null when no row matches, as with an empty
// code.
template <size_t N> const char* Find(const TLanguageName (&table)[N], const std::string& code) {
    for (const TLanguageName& e : table)
        if (code == e.Code) return e.Name;
    return nullptr;
}

// Line ends do not count as blanks, so skipping blanks cannot run on into the next line.
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// A name from the file or from MediaInfo made fit for an entry: one line,
// no comma (the stream index follows the entry's last comma).
std::string CleanName(std::string s) {
    // Commas become semicolons and control characters, line ends and tabs among them, become
    // spaces. The cast keeps UTF-8 bytes above 0x7F, negative where char is signed, from being
    // taken for control characters.
    for (char& c : s) {
        if (c == ',')
            c = ';';
        else if (static_cast<unsigned char>(c) < ' ' || c == 0x7F)
            c = ' ';
    }
    return s;
}

// With no line end left the result is the length of the text, so callers can use it as a bound
// without testing for npos.
size_t LineEnd(const std::string& s, size_t from) {
    size_t e = s.find_first_of("\r\n", from);
    return e == std::string::npos ? s.size() : e;
}

// The stream's " title" metadata in s[0, blockEnd): the trimmed rest of its
// line; found tells whether there was one.
std::string StreamTitle(const std::string& s, size_t blockEnd, bool& found) {
    // Cleared first because there are several ways out without a title; the caller may then tell a
    // missing title from an empty one.
    found = false;
    size_t t = s.find(" title", 0);
    // A title at or behind blockEnd belongs to a later stream and must not be given to this one.
    if (t == std::string::npos || t >= blockEnd) return std::string();
    // 6 is the length of " title"; the blanks that pad the key before its colon are skipped by the
    // search.
    size_t colon = s.find(':', t + 6);
    if (colon == std::string::npos) return std::string();
    found = true;
    return converter::TrimText(s.substr(colon + 1, LineEnd(s, colon + 1) - colon - 1));
}

// The codec text without its container tags: "mp3 (U[0][0][0] / 0x0055)"
// and "aac (LC) (mp4a / 0x6134706D)" give "mp3" and "aac (LC)".
std::string WithoutCodecTags(std::string s) {
    // A pass removes the bracket pair around the " / 0x" it found, so the loop ends when none is
    // left. In "aac (LC) (mp4a / 0x6134706D)" the search back from the marker stops at the bracket
    // before "mp4a", which is why "(LC)" stays.
    for (size_t hex; (hex = s.find(" / 0x")) != std::string::npos;) {
        const size_t open = s.rfind('(', hex);
        const size_t close = s.find(')', hex);
        // Without a bracket on both sides nothing would be erased and the same marker would be
        // found forever, so the loop has to stop here.
        if (open == std::string::npos || close == std::string::npos) break;
        // The blank before the bracket goes too, so that no stray blank is left before a comma or
        // at the end.
        const size_t from = open > 0 && s[open - 1] == ' ' ? open - 1 : open;
        s.erase(from, close + 1 - from);
    }
    return s;
}

// Only the code "fil" is replaced; other values pass through unchanged.
std::string FromMediaInfo(const std::string& v) {
    return v == "fil" ? std::string("Filipino") : v;
}

} // namespace

// The length of the tag picks the table. A tag that is in neither form known comes back as it is:
// "eng" gives "English", while "und", "EN" and a free title stay, and an empty tag stays empty.
std::string LanguageDisplayName(const std::string& ATag) {
    const char* n = ATag.size() == 2 ? Find(kTwoLetterLanguages, ATag) : Find(kOtherLanguages, ATag);
    return n ? std::string(n) : ATag;
}

// Fills both lists in the order of the streams in AInfo and returns the position in ALanList of
// the first audio stream marked "(default)". The result is 0 when none is marked and also when
// there is no audio at all, so check the list before using it as a position. AFacts may be null;
// it is asked only for streams whose name the text does not give.
int GetLanguage(const std::string& AFileName, const std::string& AInfo, plat::TStringList& ALanList,
                plat::TStringList& ASubList, const mediainfo::TStreamFacts* AFacts) {
    (void)AFileName; // the facts are those of this file, opened by the caller
    // Both lists are emptied before any parsing, so a text without streams leaves them empty, not
    // filled with the last file's entries.
    ALanList.Clear();
    ASubList.Clear();
    // A working copy that is eaten from the front: after each cut the text starts at the part to
    // be read next.
    std::string s = AInfo;
    int audioCount = 0, defaultAudio = -1;
    // MediaInfo is asked by number within one kind, counted from 0, not by the index after '#'.
    // These counters must therefore advance for each stream of their kind, even when the name came
    // from elsewhere.
    size_t miAudio = 0, miText = 0;
    for (;;) {
        size_t p = s.find("Stream #");
        if (p == std::string::npos) break;
        s.erase(0, p + 8);
        // The index: every digit that follows the '#'.
        size_t digits = 0;
        while (digits < s.size() && std::isdigit(static_cast<unsigned char>(s[digits])))
            ++digits;
        // A missing index counts as 1, which also keeps std::stoi below from throwing on an empty
        // string.
        std::string index = digits ? s.substr(0, digits) : std::string("1");
        // Nine digits at most always fit an int, so std::stoi cannot overflow; StreamIndexOfEntry
        // accepts the same length.
        if (index.size() > 9) index.erase(9);
        // The way through a number drops leading zeros: "007" becomes "7".
        index = std::to_string(std::stoi(index));
        s.erase(0, digits);
        std::string tag;
        // A language tag counts only when its bracket follows the index directly, as in "1(eng)";
        // later brackets belong to the codec or the disposition.
        if (!s.empty() && s[0] == '(') {
            size_t close = s.find(')');
            if (close != std::string::npos) tag = s.substr(1, close - 1);
        }
        size_t colon = s.find(": ");
        // With no ": " in all the remaining text no later stream can have a type either, so the
        // parsing ends here.
        if (colon == std::string::npos) break;
        s.erase(0, colon + 2);
        const size_t typeEnd = s.find(':');
        const std::string type = s.substr(0, typeEnd);
        // Other kinds, such as video, add no entry and advance no counter; the loop goes on to the
        // next marker.
        if (type != "Audio" && type != "Subtitle") continue;
        const std::string line = s.substr(0, LineEnd(s, 0));
        if (type == "Audio") {
            std::string name = tag;
            // The disposition is printed on the stream's own line.
            if (line.find("(default)") != std::string::npos && defaultAudio == -1) defaultAudio = audioCount;
            // Raised after the test for "(default)", so defaultAudio is a position counted from 0.
            // It matches ALanList because each audio stream adds exactly one entry.
            ++audioCount;
            // Removes "Audio:" but leaves the blank after it, which later separates the name from
            // the codec in the entry.
            s.erase(0, 6);
            // The codec text: up to the character before the third comma, at
            // most to the end of the stream's line.
            const size_t lineEnd = LineEnd(s, 0);
            size_t cut = 0;
            int commas = 0;
            for (; cut < lineEnd; ++cut)
                if (s[cut] == ',' && ++commas == 3) break;
            const std::string codec = WithoutCodecTags(s.substr(0, cut));
            // The next marker bounds the search for a title, so an untitled stream does not take
            // its neighbour's.
            const size_t next = s.find("Stream #");
            bool hasTitle = false;
            std::string title = StreamTitle(s, next == std::string::npos ? s.size() : next, hasTitle);
            // For audio the language tag comes first, then the title, then MediaInfo. A title that
            // is itself a known code is turned into its name by the next step.
            if (name.empty() && hasTitle) name = title;
            name = LanguageDisplayName(name);
            if (name.empty() && AFacts) {
                name = AFacts->Get(mediainfo::skAudio, miAudio, "Language/String");
                if (name.empty()) {
                    name = AFacts->Get(mediainfo::skAudio, miAudio, "Title");
                    // Of a title with slashes only the part after the first one is kept: "a/b/c"
                    // gives "b/c".
                    if (size_t slash = name.find('/'); slash != std::string::npos) name.erase(0, slash + 1);
                }
                name = FromMediaInfo(name);
            }
            if (name.empty()) name = " ";
            ++miAudio;
            // "Stream #1(eng): Audio: aac (LC), 48000 Hz, stereo, fltp" gives "English aac (LC),
            // 48000 Hz, stereo,1". The codec text keeps its commas, so only the last comma marks
            // the index.
            ALanList.Add(CleanName(name) + codec + "," + index);
        } else {
            // 9 is the length of "Subtitle:"; the text may end right after the word, without its
            // colon.
            s.erase(0, std::min<size_t>(9, s.size()));
            size_t b = 0;
            while (b < s.size() && IsBlank(s[b]))
                ++b;
            s.erase(0, b);
            size_t k = 0;
            // The codec is the first word only, at most 255 characters: "subrip (default)" gives
            // "subrip".
            while (k < s.size() && k < 255 && s[k] != ' ' && s[k] != ',' && s[k] != '\r' && s[k] != '\n')
                ++k;
            const std::string codec = s.substr(0, k);
            const size_t next = s.find("Stream #");
            bool hasTitle = false;
            std::string name = StreamTitle(s, next == std::string::npos ? s.size() : next, hasTitle);
            // The other way round than for audio: a subtitle's title wins over its language tag,
            // so the tag is used only when the title is missing or empty.
            if (name.empty() && !tag.empty()) name = tag;
            name = LanguageDisplayName(name);
            if (name.empty() && AFacts) {
                // Here too the title is asked before the language, the reverse of the audio
                // branch.
                name = AFacts->Get(mediainfo::skText, miText, "Title");
                if (name.empty()) name = AFacts->Get(mediainfo::skText, miText, "Language/String");
                name = FromMediaInfo(name);
            }
            if (name.empty()) name = "Default";
            ++miText;
            // "Stream #3(eng): Subtitle: subrip" without a title gives "subrip English,3"; the
            // codec stands before the name here, after it in an audio entry.
            ASubList.Add(CleanName(codec) + " " + CleanName(name) + "," + index);
        }
    }
    return defaultAudio == -1 ? 0 : defaultAudio;
}

// Reads the number behind the last comma: "English aac (LC), 48000 Hz, stereo,1" gives 1. The
// result is -1 for an entry without a comma, with nothing behind it, with more than nine
// characters there, or with anything but digits, a blank or a minus sign included.
int StreamIndexOfEntry(std::string_view AEntry) {
    size_t comma = AEntry.rfind(',');
    // The test for npos must come first, since npos + 1 wraps to 0. The limit of nine characters
    // keeps the sum below within an int.
    if (comma == std::string_view::npos || comma + 1 >= AEntry.size() || AEntry.size() - comma - 1 > 9) return -1;
    int v = 0;
    for (size_t i = comma + 1; i < AEntry.size(); ++i) {
        // The cast is needed because std::isdigit is undefined for negative values, which bytes
        // above 0x7F can be.
        if (!std::isdigit(static_cast<unsigned char>(AEntry[i]))) return -1;
        v = v * 10 + (AEntry[i] - '0');
    }
    return v;
}

// Gives "eng" for "en" and leaves longer codes such as "ger" or "pt-BR" as they are. The search is
// case-sensitive, so "EN" stays too, and an empty code comes back empty.
std::string NormalizeLanguageCode(const std::string& ACode) {
    const bool safe = std::all_of(ACode.begin(), ACode.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
    // The result is two double-quote characters, not an empty string. One character outside
    // letters, digits and '-' is enough, as the underscore in "pt_BR".
    if (!safe) return "\"\"";
    if (ACode.size() <= 2)
        if (const char* t = Find(kIso639T, ACode)) return t;
    return ACode;
}

// Makes one step through the pairs and returns codes without a pair unchanged, so a result equal
// to ACode means there is no other spelling to try.
std::string AlternateLanguageCode(const std::string& ACode) {
    const char* a = Find(kAlternateCodes, ACode);
    return a ? std::string(a) : ACode;
}

namespace {

bool AsciiLetters(std::string_view s) {
    // The test for empty is needed because std::all_of is true for an empty range.
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// Changes A to Z only, whatever the locale; the tables hold lower-case codes and are compared
// exactly.
std::string LowerLetters(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return r;
}

// The ISO 639-2 code of one name part, "" when it is none.
std::string CodeOfPart(std::string_view APart) {
    // Only two or three letters can be a code, so words such as "Film" or "S01" drop out before
    // the tables are searched.
    if (!AsciiLetters(APart) || APart.size() < 2 || APart.size() > 3) return std::string();
    const std::string p = LowerLetters(APart);
    if (p.size() == 2) {
        // kIso639T decides here, not the table of display names: "jp" has a name there but gives
        // no code.
        const char* t = Find(kIso639T, p);
        return t ? std::string(t) : std::string();
    }
    for (const TLanguageName& e : kIso639T)
        if (p == e.Name) return p;
    // Codes such as "ger" and "fil" are missing from the second column of kIso639T but are
    // accepted here. They are returned as written, not converted: "ger" stays "ger".
    for (const TLanguageName& e : kOtherLanguages)
        if (p == e.Code) return p;
    return std::string();
}

// A region subtag after a language: two letters or three digits ("BR", "419").
bool IsRegion(std::string_view s) {
    // Letters of either case pass; the caller that needs capitals tests for them itself.
    return (s.size() == 2 && AsciiLetters(s)) ||
           (s.size() == 3 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

} // namespace

// Looks at the last dotted part before the extension first, then at what follows the last '_' or
// '-' in it. "Film.pt-BR.srt" gives "por" and "Film_fr.srt" gives "fra"; an empty string means
// that no code was found.
std::string FileNameLanguageCode(const std::string& AFileName) {
    std::string_view n(AFileName);
    const size_t slash = n.find_last_of("/\\");
    if (slash != std::string_view::npos) n.remove_prefix(slash + 1);
    const size_t ext = n.rfind('.');
    // A name without an extension, or whose only dot is its first character, gives nothing, even
    // if it ends like "Film_fr".
    if (ext == std::string_view::npos || ext == 0) return std::string();
    const std::string_view stem = n.substr(0, ext);
    // The last dotted part: a code, or a code with a region ("pt-BR").
    const size_t dot = stem.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string_view part = stem.substr(dot + 1);
        // For "pt-BR" the split leaves "pt" as the code and "BR" as the region. If what follows is
        // no region, or the front is no code as in "S01_en", the search goes on below.
        const size_t sep = part.find_first_of("-_");
        if (sep == std::string_view::npos) {
            if (std::string c = CodeOfPart(part); !c.empty()) return c;
        } else if (IsRegion(part.substr(sep + 1))) {
            if (std::string c = CodeOfPart(part.substr(0, sep)); !c.empty()) return c;
        }
    }
    // Otherwise the part after the last '_' or '-' ("Film_fr", "Film_pt-BR").
    const std::string_view tail = dot == std::string_view::npos ? stem : stem.substr(dot + 1);
    const size_t last = tail.find_last_of("-_");
    // A separator at the very start has no title before it, so "_fr.srt" gives no code.
    if (last == std::string_view::npos || last == 0) return std::string();
    const std::string_view end = tail.substr(last + 1);
    const std::string_view before = tail.substr(0, last);
    const size_t prev = before.find_last_of("-_");
    // Capitals are asked for because two small letters may be a language themselves: "Film_de_en"
    // must give "eng", not "de" with a region. "Film_pt-BR" passes, and the part between the
    // separators, "pt", gives "por". The size test shuts out regions of three digits and comes
    // before end[1] is read.
    if (prev != std::string_view::npos && IsRegion(end) && end.size() == 2 && end[0] >= 'A' && end[0] <= 'Z') {
        if (std::string c = CodeOfPart(before.substr(prev + 1)); !c.empty()) return c;
    }
    // Also reached when the part before the supposed region is no code: in "My_Film_FR" the word
    // "Film" fails, so "FR" itself is tried and gives "fra".
    return CodeOfPart(end);
}
