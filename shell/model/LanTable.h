// The language table: the text of key lines and value lines that every
// window takes its texts from, and its lookups (no widgets here; the
// windows' side is shell/Language).
//
// A key's value line is the line after the first line, from the top, that
// equals the key ignoring ASCII case. Value line grammar, in this order:
//   1. empty, or beginning with "/": no text (controls stay unchanged);
//   2. beginning with "[": a font prefix "[font, size]" up to the first "]"
//      ("[size]" without a comma: empty font), removed with its "]";
//   3. the text between the first "{" and the first "}" of the rest (empty
//      when "}" comes first); a "{" without "}" runs on over the following
//      lines, joined without separator, up to the part before "}" of the
//      first line that holds one (or to the end of the table); no "{": empty;
//   4. every "#13" becomes a carriage return.
//
// Language files are UTF-8 text files "Lan" + code + ".txt" in the program
// folder (the name is matched without regard to case); a byte-order mark may
// select UTF-8 or UTF-16 (LE or BE). Ill-formed bytes (in UTF-16 a lone
// surrogate or an odd last byte) each become U+FFFD and the rest is read on.
// A missing file falls back to English.
#pragma once

#include "platform/StringList.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The parsed value of a key.
struct TLanValue {
    // A value line exists, is not empty and does not begin with "/".
    bool present = false;
    std::string text;
    // The value line began with "[" (font and size as written, trimmed).
    bool hasPrefix = false;
    std::string font;
    std::string size;
};

class TLanTable {
public:
    // Replaces the table by a text (bytes as read from a file).
    void SetText(std::string_view bytes);
    void Clear() { FLines.clear(); }
    bool Empty() const { return FLines.empty(); }
    const std::vector<std::string>& Lines() const { return FLines; }

    // Index of the key's line (first match without case).
    std::optional<size_t> FindKey(std::string_view key) const;
    // The key's parsed value.
    TLanValue Value(std::string_view key) const;

    // The key's text by the grammar; empty when there is none.
    std::string GetLanText(std::string_view key) const;
    // "Arial", or the prefix's font (empty when the prefix has no comma).
    std::string GetLanFontName(std::string_view key) const;
    // 18, or the prefix's size as an integer (18 when not a number).
    int GetLanFontSize(std::string_view key) const;

private:
    std::vector<std::string> FLines;
};

// The integer value of a text, or def when it is not one.
int LanInt(const std::string& s, int def);

// The program's table (the home window's list) and language.
TLanTable& LanList();
extern std::string CurrentLanguage;

// The language codes, in the order of the language menu.
const std::vector<std::string>& LanguageCodes();
// The toolkit's locale name of a language code ("jp": "ja", "chs": "zh_CN",
// "cht": "zh_TW"; the others as they are; "en" for an unknown code).
std::string ToolkitLocale(const std::string& code);

// Where LoadLanTable looks: config.ini (empty: none, the language is "en")
// and the folder of the language files (empty: the program's folder).
struct TLanPlaces {
    std::string ConfigIni;
    std::string LanguageDir;
};
TLanPlaces& LanPlaces();

// The language file for a code in a folder: "Lan" + code + ".txt" matched
// without case; the English file when that one does not exist.
std::string LanguageFileName(const std::string& dir, const std::string& code);

// One of LanguageCodes() (matched without regard to ASCII case, given as
// listed), or "en" for any other code: every part of the program (texts,
// profile catalogue) then uses a language it has.
std::string KnownLanguageCode(const std::string& code);
// config.ini [Setup] "Language" as a known code ("en" without the file,
// the key or a known code).
std::string ConfiguredLanguage(const std::string& configIni);

// Sets CurrentLanguage from config.ini [Setup] "Language" (ConfiguredLanguage)
// and loads its file into LanList() (LoadLanguage). True when a non-empty
// table was loaded; otherwise the table stays as it was.
bool LoadLanTable();
// Sets CurrentLanguage to a code (KnownLanguageCode) and loads its file (or
// the English one).
bool LoadLanguage(const std::string& code);

// The choice lists filled from the table when the language is applied (used
// by the output-parameter dialog and the watermark window).
plat::TStringList& AspectChoices();
plat::TStringList& NormChoices();
plat::TStringList& DeinterlaceChoices();
plat::TStringList& WatermarkKindChoices();
void FillChoiceLists();

} // namespace shell
