#include "downloader/core/NewDownload.h"

#include "shell/model/LanTable.h"

#include <algorithm>
#include <cctype>

namespace dl {

namespace {

std::string Text(const char* key) {
    return shell::LanList().GetLanText(key);
}

bool Contains(const std::string& s, std::string_view part) {
    return s.find(part) != std::string::npos;
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && static_cast<unsigned char>(s[a]) <= 32) ++a;
    while (b > a && static_cast<unsigned char>(s[b - 1]) <= 32) --b;
    return s.substr(a, b - a);
}

// FormatSeconds of a decimal field rounded to whole seconds.
std::string SecondsText(const std::string& field) {
    return FormatSeconds(RoundHalfEven(ReadDecimal(field)));
}

} // namespace

// --- the language name table -------------------------------------------------------

const std::vector<std::string>& SubLanList() {
    static const std::vector<std::string> table = {
        "am > አማርኛ", "af > Afrikaans", "az > Azərbaycan", "ar > العربية", "bs > Bosanski",
        "bg > Български", "bn > বাংলা", "be > Беларуская", "co > Corsu", "ca > Català",
        "ceb > Cebuano", "cs > Čeština", "cy > Cymraeg", "da > Dansk", "de > Deutsch",
        "de-DE > Deutsch (Deutschland)", "en > English", "el > Ελληνικά", "et > Eesti", "eu > Euskara",
        "eo > Esperanto", "es > Español", "es-419 > Español (América Latina y el Caribe)",
        "es-MX > Español (México)", "es-ES > Español (España)", "en-US > English (United States)",
        "en-CA > English (Canada)", "fr > Français", "fa > فارسی", "fy > Frysk", "fi > Suomi",
        "fil > Filipino", "haw > ʻŌlelo Hawaiʻi", "hu > Magyar", "hr > Hrvatski", "ht > Kreyòl ayisyen",
        "hmn > Hmoob", "hy > Հայերեն", "hi > हिन्दी", "ha > Hausa", "gd > Gàidhlig", "ga > Gaeilge",
        "gu > ગુજરાતી", "gl > Galego", "id > Bahasa Indonesia", "ig > Igbo", "iw > עברית",
        "it > Italiano", "is > Íslenska", "jv > Basa Jawa", "ja > 日本語", "or > ଓଡ଼ିଆ", "la > Latina",
        "lv > Latviešu", "lb > Lëtzebuergesch", "lo > ລາວ", "lt > Lietuvių", "ky > Кыргызча",
        "ka > ქართული", "kk > Қазақ тілі", "ko > 한국어", "km > ខ្មែរ", "kn > ಕನ್ನಡ", "ku > Kurdî",
        "mg > Malagasy", "mk > Македонски", "mr > मराठी", "my > မြန်မာ", "mt > Malti", "ml > മലയാളം",
        "mn > Монгол", "mi > Māori", "ms > Bahasa Melayu", "ny > Chichewa", "nl > Nederlands",
        "ne > नेपाली", "no > Norsk", "nl-NL > Nederlands (Nederland)", "pa > ਪੰਜਾਬੀ", "ps > پښتو",
        "pt > Português", "pl > Polski", "pt-BR > Português (Brasil)", "ru > Русский",
        "rw > Kinyarwanda", "ro > Română", "si > සිංහල", "sk > Slovenčina", "sv > Svenska",
        "st > Sesotho", "sn > chiShona", "sm > Gagana Samoa", "sw > Kiswahili", "sr > Српски",
        "so > Soomaali", "sl > Slovenščina", "su > Basa Sunda", "sd > سنڌي", "sq > Shqip",
        "te > తెలుగు", "tt > Татар", "tr > Türkçe", "ta > தமிழ்", "tg > Тоҷикӣ", "tk > Türkmen",
        "th > ไทย", "pt-PT > Português (Portugal)", "zh > 中文", "zh-Hant > 中文（繁體）",
        "zh-Hans > 中文（简体）", "zu > isiZulu", "zh-TW > 中文（台灣）", "zh-CN > 中文（中国大陆）",
        "uz > Oʻzbek", "ur > اردو", "ug > ئۇيغۇرچە", "uk > Українська", "vi > Tiếng Việt",
        "xh > isiXhosa", "yo > Yorùbá", "yi > ייִדיש",
    };
    return table;
}

std::string LanguageDisplayText(const std::string& code) {
    const std::string head = code + " >";
    for (const std::string& line : SubLanList())
        if (line.rfind(head, 0) == 0) return line.substr(head.size());
    return code;
}

std::string LanguageCodeOfText(const std::string& text) {
    const std::string wanted = Trim(text);
    for (const std::string& line : SubLanList()) {
        const size_t gt = line.find('>');
        if (gt != std::string::npos && Trim(line.substr(gt + 1)) == wanted) return Trim(line.substr(0, gt));
    }
    return wanted;
}

// --- the analysis lists ----------------------------------------------------------------

std::string CleanTitle(const std::string& title) {
    std::string t = title;
    for (char& c : t)
        if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
    return t.empty() ? Text("string_0028") : t;
}

void TAnalysisLists::Reset(const std::string& audioDefault) {
    Formats.clear();
    Playlist.clear();
    SubLanguages.clear();
    SubSuffixes.clear();
    AudioLanguages = {audioDefault};
    PreferredSub = -1;
    AudioOnlyCount = FailedCount = LastDetailed = 0;
}

bool TAnalysisLists::TakeFormatLine(const std::vector<std::string>& fields) {
    TMYVideoFormat f;
    f.title = CleanTitle(Field(fields, 0));
    f.Format = Field(fields, 1);
    if (Contains(f.Format, "unknown")) f.Format = "UNKNOWN";
    f.width = static_cast<int32_t>(ReadDecimal(Field(fields, 2)));
    f.height = static_cast<int32_t>(ReadDecimal(Field(fields, 3)));
    const std::string duration = Field(fields, 4);
    f.duration = duration.empty() ? Text("string_0028") : SecondsText(duration);
    const std::string size = Field(fields, 5);
    f.size = size.empty() ? "--" : FormatMiB(ReadDecimal(size));
    f.Note = Field(fields, 6);
    f.thumbnails = Field(fields, 7);
    f.code = Field(fields, 8);
    f.Bits = Field(fields, 9);
    f.protocol = Field(fields, 11);
    f.timestamp = Field(fields, 12);
    f.language = Field(fields, 13);
    if (f.size == "--" || f.size == FormatDecimal2(0) || f.size == FormatMiB(0)) {
        bool okBits = false, okDuration = false;
        const double bits = ReadDecimal(f.Bits, &okBits);
        const double seconds = ReadDecimal(duration, &okDuration);
        if (okBits && okDuration && bits > 0 && seconds > 0) f.size = FormatDecimal2(bits * seconds / 8 / 1024) + "MB ";
    }
    const bool hasLanguageField = fields.size() > 13;
    if (!f.language.empty() && Lower(f.language) != "none") {
        const std::string lower = Lower(f.language);
        const bool known = std::any_of(AudioLanguages.begin(), AudioLanguages.end(),
                                       [&](const std::string& l) { return Lower(l) == lower; });
        if (!known) AudioLanguages.push_back(f.language);
    }
    if (f.width != 0 && f.height != 0)
        f.resolution = std::to_string(f.width) + "x" + std::to_string(f.height);
    else if (f.width != 0 || f.height != 0)
        f.resolution = std::to_string(f.width + f.height) + "p";
    else
        f.resolution = Text("string_0028");
    if (Contains(f.Note, "audio only")) {
        f.ID = 2;
        ++AudioOnlyCount;
        f.resolution = std::to_string(RoundHalfEven(ReadDecimal(f.Bits))) + " kbps";
    } else {
        f.ID = 0;
    }
    Formats.insert(Formats.begin(), std::move(f));
    return hasLanguageField;
}

int TAnalysisLists::TakeEntryLine(const std::vector<std::string>& fields) {
    TMYVideoListFormat e;
    e.select = true;
    e.Title = CleanTitle(Field(fields, 0));
    e.Format = Field(fields, 1).empty() ? Text("string_0028") : Field(fields, 1);
    const std::string duration = Field(fields, 4);
    e.Duration = duration.empty() || duration == "None" ? Text("string_0028") : SecondsText(duration);
    const std::string size = Field(fields, 5);
    e.size = size.empty() ? Text("string_0088") : FormatMiB(ReadDecimal(size));
    e.Note = Field(fields, 6);
    e.thumbnails = Field(fields, 7);
    e.playlist_index = Field(fields, 8);
    e.url = Field(fields, 10);
    e.code = "bv*[ext=mp4]+ba[ext=m4a]/b[ext=mp4]/bv*+ba/b";
    e.resolution = Text("string_0028");
    if (Contains(e.Note, "audio only")) {
        ++AudioOnlyCount;
        e.resolution = Field(fields, 9) + "k";
    }
    Playlist.push_back(std::move(e));
    return static_cast<int>(Playlist.size()) - 1;
}

int TAnalysisLists::TakeDetailLine(const std::vector<std::string>& fields) {
    const std::string position = Field(fields, 6);
    bool ok = false;
    const double p = ReadDecimal(position, &ok);
    if (position.empty() || !ok || p < 0 || p >= static_cast<double>(Playlist.size()) || p != static_cast<int>(p))
        return -1;
    const int i = static_cast<int>(p);
    LastDetailed = i + 1;
    TMYVideoListFormat& e = Playlist[i];
    if (Field(fields, 0) != "error") {
        e.Title = CleanTitle(Field(fields, 0));
        e.ID.clear();
        e.Format = Field(fields, 1).empty() ? Text("string_0028") : Field(fields, 1);
        const std::string duration = Field(fields, 4);
        e.Duration = duration.empty() ? Text("string_0028") : SecondsText(duration);
        const std::string size = Field(fields, 5);
        e.size = size.empty() ? Text("string_0088") : FormatMiB(ReadDecimal(size));
        e.thumbnails = Field(fields, 7);
        e.resolution = Field(fields, 2) + "x" + Field(fields, 3);
        if (Contains(e.Note, "audio only")) {
            ++AudioOnlyCount;
            e.resolution = Field(fields, 9) + " kbps";
        }
    } else {
        if (!e.Error) ++FailedCount;
        e.Title = Text("string_0666");
        e.Error = true;
        e.select = false;
        e.Format = e.Duration = e.size = e.Note = e.thumbnails = e.code = e.resolution = "-";
    }
    return i;
}

void TAnalysisLists::TakeSubtitleText(const std::string& text) {
    const std::vector<std::string> lines = SplitText(text, kSubtitleSeparator);
    auto codeOf = [](const std::string& line) {
        const std::string t = Trim(line);
        return t.substr(0, t.find(' '));
    };
    auto split = [](const std::string& code, std::string& base, std::string& suffix) {
        const size_t dash = code.find('-');
        if (dash != std::string::npos && code.size() - dash >= 5) {
            base = code.substr(0, dash);
            suffix = code.substr(dash);
        } else {
            base = code;
            suffix.clear();
        }
    };
    size_t i = 0;
    while (i < lines.size() && !(Contains(lines[i], "Language") && Contains(lines[i], "Formats"))) ++i;
    if (i >= lines.size()) return;
    bool hasPreferred = false;
    std::string preferredBase, preferredSuffix;
    if (Contains(lines[i], "firstsub")) {
        SubLanguages.clear();
        SubSuffixes.clear();
        if (i + 1 < lines.size()) {
            hasPreferred = true;
            split(codeOf(lines[i + 1]), preferredBase, preferredSuffix);
            ++i;
        }
    }
    for (++i; i < lines.size(); ++i) {
        if (!Contains(lines[i], ", ")) continue;
        std::string base, suffix;
        split(codeOf(lines[i]), base, suffix);
        SubLanguages.push_back(base);
        SubSuffixes.push_back(suffix);
    }
    if (hasPreferred && !preferredBase.empty()) {
        SubLanguages.insert(SubLanguages.begin(), preferredBase);
        SubSuffixes.insert(SubSuffixes.begin(), preferredSuffix);
        PreferredSub = 0;
    } else {
        PreferredSub = SubLanguages.empty() ? -1 : 0;
    }
}

void TAnalysisLists::SortSubtitles() {
    std::vector<size_t> order(SubLanguages.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return SubLanguages[a] < SubLanguages[b]; });
    std::vector<std::string> langs, suffixes;
    int preferred = -1;
    for (size_t k = 0; k < order.size(); ++k) {
        langs.push_back(SubLanguages[order[k]]);
        suffixes.push_back(SubSuffixes[order[k]]);
        if (static_cast<int>(order[k]) == PreferredSub) preferred = static_cast<int>(k);
    }
    SubLanguages = std::move(langs);
    SubSuffixes = std::move(suffixes);
    PreferredSub = preferred;
}

int TAnalysisLists::CountOf(int32_t id) const {
    return static_cast<int>(std::count_if(Formats.begin(), Formats.end(), [&](const auto& f) { return f.ID == id; }));
}

const TMYVideoFormat* TAnalysisLists::NthOf(int32_t id, int n) const {
    if (n < 0) return nullptr;
    for (const TMYVideoFormat& f : Formats)
        if (f.ID == id && n-- == 0) return &f;
    return nullptr;
}

// --- OK ----------------------------------------------------------------------------------

std::string SubtitleCode(const TAnalysisLists& lists, const TSingleChoice& choice) {
    // The language on the button: its position (the tag) when it names an
    // entry shown under that text, else the first entry shown so.
    int at = -1;
    if (choice.SubtitleTag >= 0 && choice.SubtitleTag < static_cast<int>(lists.SubLanguages.size()) &&
        LanguageDisplayText(lists.SubLanguages[choice.SubtitleTag]) == choice.SubtitleText)
        at = choice.SubtitleTag;
    for (size_t i = 0; at < 0 && i < lists.SubLanguages.size(); ++i)
        if (LanguageDisplayText(lists.SubLanguages[i]) == choice.SubtitleText) at = static_cast<int>(i);
    std::string code = at >= 0 ? lists.SubLanguages[at] : LanguageCodeOfText(choice.SubtitleText);
    if (at >= 0 && !lists.SubSuffixes.empty() && at < static_cast<int>(lists.SubSuffixes.size()))
        code += lists.SubSuffixes[at];
    return code;
}

bool SingleVideoRow(const TAnalysisLists& lists, const TSingleChoice& choice, TMYDownload& row) {
    const TMYVideoFormat* f = choice.VideoRow >= 0   ? lists.NthOf(0, choice.VideoRow)
                              : choice.AudioRow >= 0 ? lists.NthOf(2, choice.AudioRow)
                                                     : nullptr;
    if (!f) return false;
    row = TMYDownload{};
    row.URL = choice.Url;
    row.OutName = f->title;
    row.Ext = f->Format;
    row.Resolution = f->resolution;
    row.Size = f->size;
    row.TotalDuration = f->duration;
    row.code1 = f->code;
    if (Contains(f->Note, "video only") && !lists.Formats.empty())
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
        if (!e.select || e.Error) continue;
        TMYDownload row;
        row.code2 = e.Note == "Video only" ? "bestaudio[ext=m4a]/mp4" : "";
        row.Ext = e.Format;
        row.Resolution = e.resolution;
        row.Size = e.size;
        if (e.code.empty()) {
            row.Ext = "mp4";
            row.Resolution = row.Size = Text("string_0028");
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
    return std::any_of(rows.begin(), rows.end(), [&](const TMYDownload* r) { return r->URL == url; });
}

std::string UniqueRowName(const std::vector<const TMYDownload*>& rows, const std::string& name) {
    auto taken = [&](const std::string& n) {
        return std::any_of(rows.begin(), rows.end(), [&](const TMYDownload* r) { return r->OutName == n; });
    };
    if (!taken(name)) return name;
    for (size_t k = rows.size();; ++k) {
        const std::string candidate = name + "_" + std::to_string(k);
        if (!taken(candidate)) return candidate;
    }
}

// --- addresses ---------------------------------------------------------------------------

bool IsAnalysableAddress(const std::string& url, std::string* why) {
    if (!url.empty() && url[0] == '-') {
        if (why) *why = "an address beginning with \"-\" would be read as an option";
        return false;
    }
    if (Lower(url.substr(0, 7)) == "file://") {
        if (why) *why = "file:// addresses name local files, not web pages";
        return false;
    }
    return IsAgentAddress(url, why);
}

std::string FormatThumbnailAddress(const std::string& url) {
    const size_t q = url.find('?');
    if (q != std::string::npos && q >= 4 && Lower(url.substr(q - 4, 4)) == ".jpg" && !Contains(url, "size") &&
        !Contains(url, "quality"))
        return url.substr(0, q);
    return url;
}

std::string EntryThumbnailAddress(const std::string& url) {
    return url.substr(0, url.find('?'));
}

std::string ThumbnailExtension(const std::string& url) {
    const size_t dot = url.rfind('.');
    if (dot == std::string::npos) return ".jpg";
    const std::string ext = url.substr(dot);
    if (ext.size() >= 7 || Contains(ext, "/")) return ".jpg";
    return ext;
}

} // namespace dl
