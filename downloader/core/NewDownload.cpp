/*
 * Turns the result of an address analysis and the user's choices into rows for the download list.
 * An analysis starts from ResetLists, and once the lists are filled SortSubtitles reorders the
 * subtitle languages and their suffixes together, so SubtitleCode can use one position for both.
 * On OK, SingleVideoRow or PlaylistRows copies the chosen formats into new rows, while ListHasUrl
 * and UniqueRowName compare a new row with those already listed. The address functions work on the
 * text alone and fetch nothing. No state is kept between calls except the constant language table.
 */
#include "downloader/core/NewDownload.h"

#include "platform/Text.h"
#include "shell/model/LanTable.h"

#include <algorithm>
#include <chrono>

namespace dl {

namespace {

std::string NewText(const char* key) {
    return shell::LanList().GetLanText(key);
}

// Bytes are compared as unsigned, so the UTF-8 bytes of native names (128 and above) are not taken
// for blanks where char is signed. A text of blanks gives an empty string, because b stops at a.
std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && static_cast<unsigned char>(s[a]) <= 32)
        ++a;
    while (b > a && static_cast<unsigned char>(s[b - 1]) <= 32)
        --b;
    return s.substr(a, b - a);
}

} // namespace

// --- the language name table -------------------------------------------------------

const std::vector<std::string>& SubLanList() {
    // Built on the first call and shared afterwards. Both lookups below return the first match, so
    // the order of the lines counts, and each line needs exactly one blank before ">" to be found
    // by its code.
    static const std::vector<std::string> table = {
        "am > አማርኛ",
        "af > Afrikaans",
        "az > Azərbaycan",
        "ar > العربية",
        "bs > Bosanski",
        "bg > Български",
        "bn > বাংলা",
        "be > Беларуская",
        "co > Corsu",
        "ca > Català",
        "ceb > Cebuano",
        "cs > Čeština",
        "cy > Cymraeg",
        "da > Dansk",
        "de > Deutsch",
        "de-DE > Deutsch (Deutschland)",
        "en > English",
        "el > Ελληνικά",
        "et > Eesti",
        "eu > Euskara",
        "eo > Esperanto",
        "es > Español",
        "es-419 > Español (América Latina y el Caribe)",
        "es-MX > Español (México)",
        "es-ES > Español (España)",
        "en-US > English (United States)",
        "en-CA > English (Canada)",
        "fr > Français",
        "fa > فارسی",
        "fy > Frysk",
        "fi > Suomi",
        "fil > Filipino",
        "haw > ʻŌlelo Hawaiʻi",
        "hu > Magyar",
        "hr > Hrvatski",
        "ht > Kreyòl ayisyen",
        "hmn > Hmoob",
        "hy > Հայերեն",
        "hi > हिन्दी",
        "ha > Hausa",
        "gd > Gàidhlig",
        "ga > Gaeilge",
        "gu > ગુજરાતી",
        "gl > Galego",
        "id > Bahasa Indonesia",
        "ig > Igbo",
        "iw > עברית",
        "it > Italiano",
        "is > Íslenska",
        "jv > Basa Jawa",
        "ja > 日本語",
        "or > ଓଡ଼ିଆ",
        "la > Latina",
        "lv > Latviešu",
        "lb > Lëtzebuergesch",
        "lo > ລາວ",
        "lt > Lietuvių",
        "ky > Кыргызча",
        "ka > ქართული",
        "kk > Қазақ тілі",
        "ko > 한국어",
        "km > ខ្មែរ",
        "kn > ಕನ್ನಡ",
        "ku > Kurdî",
        "mg > Malagasy",
        "mk > Македонски",
        "mr > मराठी",
        "my > မြန်မာ",
        "mt > Malti",
        "ml > മലയാളം",
        "mn > Монгол",
        "mi > Māori",
        "ms > Bahasa Melayu",
        "ny > Chichewa",
        "nl > Nederlands",
        "ne > नेपाली",
        "no > Norsk",
        "nl-NL > Nederlands (Nederland)",
        "pa > ਪੰਜਾਬੀ",
        "ps > پښتو",
        "pt > Português",
        "pl > Polski",
        "pt-BR > Português (Brasil)",
        "ru > Русский",
        "rw > Kinyarwanda",
        "ro > Română",
        "si > සිංහල",
        "sk > Slovenčina",
        "sv > Svenska",
        "st > Sesotho",
        "sn > chiShona",
        "sm > Gagana Samoa",
        "sw > Kiswahili",
        "sr > Српски",
        "so > Soomaali",
        "sl > Slovenščina",
        "su > Basa Sunda",
        "sd > سنڌي",
        "sq > Shqip",
        "te > తెలుగు",
        "tt > Татар",
        "tr > Türkçe",
        "ta > தமிழ்",
        "tg > Тоҷикӣ",
        "tk > Türkmen",
        "th > ไทย",
        "pt-PT > Português (Portugal)",
        "zh > 中文",
        "zh-Hant > 中文（繁體）",
        "zh-Hans > 中文（简体）",
        "zu > isiZulu",
        "zh-TW > 中文（台灣）",
        "zh-CN > 中文（中国大陆）",
        "uz > Oʻzbek",
        "ur > اردو",
        "ug > ئۇيغۇرچە",
        "uk > Українська",
        "vi > Tiếng Việt",
        "xh > isiXhosa",
        "yo > Yorùbá",
        "yi > ייִדיש",
    };
    return table;
}

std::string LanguageDisplayText(const std::string& code) {
    // The " >" makes the code match as a whole: "en >" finds "en > English" but not "en-US >
    // English (United States)". The result is then " English", with its leading blank, and
    // SubtitleCode compares captions in that same form.
    const std::string head = code + " >";
    for (const std::string& line : SubLanList())
        if (line.rfind(head, 0) == 0) return line.substr(head.size());
    return code;
}

std::string LanguageCodeOfText(const std::string& text) {
    const std::string wanted = Trim(text);
    for (const std::string& line : SubLanList()) {
        const size_t gt = line.find('>');
        // Both sides are trimmed, so the blank that LanguageDisplayText leaves in front does no
        // harm: " English" becomes "English" and gives back "en".
        if (gt != std::string::npos && Trim(line.substr(gt + 1)) == wanted) return Trim(line.substr(0, gt));
    }
    return wanted;
}

// --- the analysis lists ----------------------------------------------------------------

TLineTexts LineTexts() {
    return {NewText("string_0028"), NewText("string_0088"), NewText("string_0666")};
}

void ResetLists(TAnalysisLists& lists, const std::string& audioDefault) {
    // Assigning a fresh value also resets the counters and the playlist, so nothing of the
    // previous analysis stays behind. Pointers from NthOf into the old lists are invalid after
    // this.
    lists = TAnalysisLists{};
    lists.AudioLanguages = {audioDefault};
}

int SortSubtitles(TAnalysisLists& lists) {
    // Positions are sorted instead of the texts, so that the suffixes and the former first entry
    // can be followed. For "fr", "de", "en" the order becomes 1, 2, 0, and the result is 2, the
    // new place of "fr".
    std::vector<size_t> order(lists.SubLanguages.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return lists.SubLanguages[a] < lists.SubLanguages[b]; });
    std::vector<std::string> langs, suffixes;
    int preferred = -1;
    for (size_t k = 0; k < order.size(); ++k) {
        langs.push_back(lists.SubLanguages[order[k]]);
        // A language without a suffix gets an empty one, so both lists have the same length
        // afterwards and one index serves both.
        suffixes.push_back(order[k] < lists.SubSuffixes.size() ? lists.SubSuffixes[order[k]] : std::string());
        if (order[k] == 0) preferred = static_cast<int>(k);
    }
    lists.SubLanguages = std::move(langs);
    lists.SubSuffixes = std::move(suffixes);
    return preferred;
}

int CountOf(const TAnalysisLists& lists, int32_t id) {
    return static_cast<int>(
        std::count_if(lists.Formats.begin(), lists.Formats.end(), [&](const auto& f) { return f.ID == id; }));
}

const TMYVideoFormat* NthOf(const TAnalysisLists& lists, int32_t id, int n) {
    // n counts down to 0 below and a negative one would start past that, so "no row chosen" (-1)
    // is answered here.
    if (n < 0) return nullptr;
    // n goes down only at formats of the wanted ID, because && skips the decrement for the others.
    // With n = 1 the first match lowers it to 0 and the second is returned. The pointer leads into
    // lists.Formats and holds only while that vector is unchanged.
    for (const TMYVideoFormat& f : lists.Formats)
        if (f.ID == id && n-- == 0) return &f;
    return nullptr;
}

// --- OK ----------------------------------------------------------------------------------

std::string SubtitleCode(const TAnalysisLists& lists, const TSingleChoice& choice) {
    // The language on the button: its position (the tag) when it names an
    // entry shown under that text, else the first entry shown so.
    int at = -1;
    // The tag counts only while its entry still shows the caption's text. It is tried first
    // because two entries can share one text, for instance the same code with different suffixes,
    // and only the position tells them apart.
    if (choice.SubtitleTag >= 0 && choice.SubtitleTag < static_cast<int>(lists.SubLanguages.size()) &&
        LanguageDisplayText(lists.SubLanguages[choice.SubtitleTag]) == choice.SubtitleText)
        at = choice.SubtitleTag;
    for (size_t i = 0; at < 0 && i < lists.SubLanguages.size(); ++i)
        if (LanguageDisplayText(lists.SubLanguages[i]) == choice.SubtitleText) at = static_cast<int>(i);
    // With no entry of that text, the caption is translated through the table, or used as it
    // stands, and gets no suffix.
    std::string code = at >= 0 ? lists.SubLanguages[at] : LanguageCodeOfText(choice.SubtitleText);
    if (at >= 0 && !lists.SubSuffixes.empty() && at < static_cast<int>(lists.SubSuffixes.size()))
        code += lists.SubSuffixes[at];
    return code;
}

bool SingleVideoRow(const TAnalysisLists& lists, const TSingleChoice& choice, TMYDownload& row) {
    // A chosen video row wins over a chosen audio row. Both numbers count only the formats of
    // their own ID, so they are no positions in lists.Formats and have to go through NthOf.
    const TMYVideoFormat* f = choice.VideoRow >= 0   ? NthOf(lists, 0, choice.VideoRow)
                              : choice.AudioRow >= 0 ? NthOf(lists, 2, choice.AudioRow)
                                                     : nullptr;
    if (!f) return false;
    // Cleared only after a format was found, so a false result leaves the caller's row as it was.
    row = TMYDownload{};
    row.URL = choice.Url;
    row.OutName = f->title;
    row.Ext = f->Format;
    row.Resolution = f->resolution;
    row.Size = f->size;
    row.TotalDuration = f->duration;
    row.code1 = f->code;
    // A format noted as video only gets a second format code: that of the list's last entry when
    // audio-only formats were counted, otherwise that of the first. The choice therefore depends
    // on the order of lists.Formats.
    if (plat::ContainsText(f->Note, "video only") && !lists.Formats.empty())
        row.code2 = lists.AudioOnlyCount > 0 ? lists.Formats.back().code : lists.Formats.front().code;
    row.timestamp = f->timestamp;
    row.sub = choice.WithSubtitles ? SubtitleCode(lists, choice) : std::string();
    row.language_title = choice.AudioText;
    row.language_name = LanguageCodeOfText(choice.AudioText);
    return true;
}

std::vector<TMYDownload> PlaylistRows(const TAnalysisLists& lists, std::vector<int>* entryOfRow) {
    std::vector<TMYDownload> rows;
    for (size_t i = 0; i < lists.Playlist.size(); ++i) {
        const TMYVideoListFormat& e = lists.Playlist[i];
        // Skipped entries make row numbers differ from entry numbers, which is what entryOfRow
        // records: with three entries and the second unticked, it receives 0 and 2. It is appended
        // to, so the caller should pass an empty vector.
        if (!e.select || e.Error) continue;
        TMYDownload row;
        row.code2 = e.Note == "Video only" ? "bestaudio[ext=m4a]/mp4" : "";
        row.Ext = e.Format;
        row.Resolution = e.resolution;
        row.Size = e.size;
        // An entry without a format code has no details of its own yet: it is given mp4, and the
        // same table text stands for both resolution and size.
        if (e.code.empty()) {
            row.Ext = "mp4";
            row.Resolution = row.Size = NewText("string_0028");
        }
        row.URL = e.url;
        row.playlist_index = e.playlist_index;
        row.OutName = e.Title;
        row.TotalDuration = e.Duration;
        row.code1 = e.code;
        row.sub = "en";
        rows.push_back(std::move(row));
        if (entryOfRow) entryOfRow->push_back(static_cast<int>(i));
    }
    return rows;
}

bool ListHasUrl(const std::vector<const TMYDownload*>& rows, const std::string& url) {
    // The addresses are compared byte for byte, so two spellings of one page count as different.
    return std::any_of(rows.begin(), rows.end(), [&](const TMYDownload* r) { return r->URL == url; });
}

std::string UniqueRowName(const std::vector<const TMYDownload*>& rows, const std::string& name) {
    auto taken = [&](const std::string& n) {
        return std::any_of(rows.begin(), rows.end(), [&](const TMYDownload* r) { return r->OutName == n; });
    };
    if (!taken(name)) return name;
    // Counting starts at the number of rows: with the rows "a", "b" and "a_3", a new "a" tries
    // "a_3", which is taken, and becomes "a_4". The loop ends because a finite list can't hold
    // every number.
    for (size_t k = rows.size();; ++k) {
        const std::string candidate = name + "_" + std::to_string(k);
        if (!taken(candidate)) return candidate;
    }
}

// --- addresses ---------------------------------------------------------------------------

bool IsAnalysableAddress(const std::string& url, std::string* why) {
    // The two special refusals come before the general check so that the log gets their own
    // reason. An empty address passes both and is left to IsAgentAddress.
    if (!url.empty() && url[0] == '-') {
        if (why) *why = "an address beginning with \"-\" would be read as an option";
        return false;
    }
    if (plat::SameTextASCII(url.substr(0, 7), "file://")) {
        if (why) *why = "file:// addresses name local files, not web pages";
        return false;
    }
    return IsAgentAddress(url, why);
}

std::string FormatThumbnailAddress(const std::string& url) {
    const size_t q = url.find('?');
    // The test q >= 4 must come before the substr, since q - 4 is unsigned and would wrap round
    // for a "?" nearer the start. So "pic.jpg?v=1" becomes "pic.jpg", while "pic.jpg?size=2" stays
    // whole.
    if (q != std::string::npos && q >= 4 && plat::SameTextASCII(url.substr(q - 4, 4), ".jpg") &&
        !plat::ContainsText(url, "size") && !plat::ContainsText(url, "quality"))
        return url.substr(0, q);
    return url;
}

std::string EntryThumbnailAddress(const std::string& url) {
    // Without a "?" find gives npos, and substr then returns the whole address.
    return url.substr(0, url.find('?'));
}

std::string ThumbnailExtension(const std::string& url) {
    const size_t dot = url.rfind('.');
    if (dot == std::string::npos) return ".jpg";
    const std::string ext = url.substr(dot);
    // The length includes the dot. A query left on the end, as in ".jpg?v=1" (8 characters), fails
    // the length test; a last dot in the host, as in ".de/a" (5 characters), is caught only by the
    // "/".
    if (ext.size() >= 7 || plat::ContainsText(ext, "/")) return ".jpg";
    return ext;
}

TWebOptions ThumbnailWebOptions(std::function<bool()> abandoned) {
    TWebOptions o;
    o.MaxFileBytes = 10 << 20;
    o.ConnectTimeoutMs = 5000;
    o.StallTimeoutMs = 5000;
    // The time runs from this call, not from the start of the transfer, so the options must be
    // made afresh for each fetch. The lambda holds the deadline by value because it outlives this
    // function.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kThumbnailTimeLimitMs);
    o.OnProgress = [deadline, abandoned = std::move(abandoned)](int64_t, int64_t) {
        return std::chrono::steady_clock::now() < deadline && !(abandoned && abandoned());
    };
    return o;
}

} // namespace dl
