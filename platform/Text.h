// Text: every string of the program is UTF-8 in a std::string. The
// conversions that other systems make between code pages and UTF-16 are
// validation (and, for UTF-16, real conversion) here. Also the user's
// decimal separator for formatted numbers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plat {

// True when s is well-formed UTF-8 (no overlong forms, no surrogates, at
// most U+10FFFF).
bool IsValidUTF8(std::string_view s);
// Decodes well-formed UTF-8 into code points; nullopt when s is not.
std::optional<std::u32string> DecodeUTF8(std::string_view s);
// Encodes one code point; nothing for surrogates or values above U+10FFFF.
void AppendUTF8(std::string& out, char32_t cp);
std::optional<std::u16string> UTF8ToUTF16(std::string_view s);
// nullopt for unpaired surrogates.
std::optional<std::string> UTF16ToUTF8(std::u16string_view s);
// Replaces every ill-formed sequence by U+FFFD.
std::string SanitizeUTF8(std::string_view s);

// The user's decimal separator, as used by plat::Format for %f %e %g: the
// override when one is set, else the one of the user's locale (from LC_ALL,
// LC_NUMERIC or LANG, read once, without changing the process locale, whose
// LC_NUMERIC stays "C"), else ".".
std::string DecimalSeparator();
// The separator of a named locale ("de_DE.UTF-8"); nullopt when the system
// does not have that locale.
std::optional<std::string> LocaleDecimalSeparator(const std::string& localeName);
// The locale name that the user chose for numbers: the first non-empty of
// LC_ALL, LC_NUMERIC and LANG, else "C".
std::string NumericLocaleNameFromEnvironment();
// Overrides the separator for the whole process (tests; a settings window).
void SetDecimalSeparator(const std::string& sep);
void ClearDecimalSeparatorOverride();

// ASCII-only case folding and comparison (file extensions, option names).
std::string LowerCaseASCII(std::string_view s);
bool SameTextASCII(std::string_view a, std::string_view b);
// s without the characters up to and including the blank (control
// characters and ' ') at both ends.
std::string TrimText(std::string_view s);
// Name order as people number their files: runs of digits compare by their
// value ("part2" before "part10"; of equal values the one with fewer leading
// zeros first), the other bytes without regard to ASCII case; names equal
// by these rules fall back to byte order, so the order is strict and total.
bool NameOrderLess(std::string_view a, std::string_view b);
// Whether `part` occurs in s (byte for byte).
inline bool ContainsText(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

} // namespace plat
