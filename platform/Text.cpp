/*
 * Checks and converts UTF-8 and UTF-16, finds the decimal separator, and compares text by ASCII
 * rules. Validation, decoding and repair all step through the input with SequenceLength, so they
 * agree on what is well-formed. The separator comes from an override shared by the process under a
 * lock, or else from a locale lookup made once and kept. The comparison functions work on bytes
 * and do not check the encoding.
 */
#include "platform/Text.h"

#include <clocale>
#include <cstdlib>
#include <langinfo.h>
#include <locale.h>
#include <mutex>

namespace plat {

namespace {

// Length of the well-formed sequence at s[i], or 0 when ill-formed.
size_t SequenceLength(std::string_view s, size_t i, char32_t& cp) {
    // The lead byte gives the length, its first payload bits and the smallest code point that
    // needs this length. Each following byte adds six bits: C3 A9 starts with 0x03 and becomes
    // (0x03 << 6) | 0x29 = 0xE9.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t len;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is ill-formed; this test also keeps the loop below
    // within s.
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80. The bit patterns alone
    // would also let through surrogates and values such as 0x110000 (F4 90 80 80).
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

} // namespace

bool IsValidUTF8(std::string_view s) {
    char32_t cp;
    for (size_t i = 0; i < s.size();) {
        size_t n = SequenceLength(s, i, cp);
        if (!n) return false;
        i += n;
    }
    return true;
}

std::optional<std::u32string> DecodeUTF8(std::string_view s) {
    std::u32string out;
    // Enough for any input, as each code point takes at least one byte.
    out.reserve(s.size());
    char32_t cp;
    for (size_t i = 0; i < s.size();) {
        size_t n = SequenceLength(s, i, cp);
        if (!n) return std::nullopt;
        out.push_back(cp);
        i += n;
    }
    return out;
}

void AppendUTF8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // Surrogates fall in the three-byte range, so they are dropped here; out stays as it was.
        if (cp >= 0xD800 && cp <= 0xDFFF) return;
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp <= 0x10FFFF) {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::optional<std::u16string> UTF8ToUTF16(std::string_view s) {
    auto cps = DecodeUTF8(s);
    if (!cps) return std::nullopt;
    std::u16string out;
    out.reserve(cps->size());
    for (char32_t cp : *cps) {
        if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
        } else {
            // Splits the 20 bits left after the subtraction into two halves of 10. U+1F600 leaves
            // 0xF600, which gives 0xD800 + 0x3D and 0xDC00 + 0x200, the pair D83D DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        }
    }
    return out;
}

std::optional<std::string> UTF16ToUTF8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate must be followed at once by a low one; a lone low surrogate is
            // refused in the branch below.
            if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return std::nullopt;
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            // The low half is already used; without this step the next round would refuse it as
            // unpaired.
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
        AppendUTF8(out, c);
    }
    return out;
}

std::string SanitizeUTF8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    char32_t cp;
    for (size_t i = 0; i < s.size();) {
        size_t n = SequenceLength(s, i, cp);
        if (n) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            AppendUTF8(out, 0xFFFD);
            // Moves on by one byte only, so that a valid character right after a bad byte is kept.
            // A cut-off E2 82 therefore becomes two U+FFFD, one for each byte.
            ++i;
        }
    }
    return out;
}

std::optional<std::string> LocaleDecimalSeparator(const std::string& localeName) {
    locale_t loc = ::newlocale(LC_NUMERIC_MASK, localeName.c_str(), static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return std::nullopt;
    const char* radix = ::nl_langinfo_l(RADIXCHAR, loc);
    // Copied into a string before the locale is freed, because radix points into the locale's
    // data.
    std::string sep = (radix && *radix) ? radix : ".";
    ::freelocale(loc);
    return sep;
}

std::string NumericLocaleNameFromEnvironment() {
    for (const char* var : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* v = std::getenv(var);
        // A variable that is set but empty counts as unset, and the next one is tried.
        if (v && *v) return v;
    }
    return "C";
}

namespace {

struct SeparatorState {
    std::mutex m;
    // A flag of its own, so that whatever string is set counts as an override, even an empty one.
    bool haveOverride = false;
    std::string override;
};

SeparatorState& SepState() {
    // Created at the first call, which C++ makes safe between threads.
    static SeparatorState s;
    return s;
}

const std::string& UserSeparator() {
    // Looked up once; later changes to the environment have no effect. A locale the system lacks
    // gives ".".
    static const std::string sep = LocaleDecimalSeparator(NumericLocaleNameFromEnvironment()).value_or(".");
    return sep;
}

} // namespace

std::string DecimalSeparator() {
    SeparatorState& s = SepState();
    {
        std::lock_guard<std::mutex> lk(s.m);
        // Returns a copy made under the lock, as another thread may replace the override
        // afterwards. The block ends the lock before the locale lookup.
        if (s.haveOverride) return s.override;
    }
    return UserSeparator();
}

void SetDecimalSeparator(const std::string& sep) {
    SeparatorState& s = SepState();
    std::lock_guard<std::mutex> lk(s.m);
    s.haveOverride = true;
    s.override = sep;
}

void ClearDecimalSeparatorOverride() {
    SeparatorState& s = SepState();
    std::lock_guard<std::mutex> lk(s.m);
    // The next DecimalSeparator call goes back to the locale's separator.
    s.haveOverride = false;
    s.override.clear();
}

std::string LowerCaseASCII(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool SameTextASCII(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Folds A to Z only, so the bytes of multi-byte characters must match exactly.
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string TrimText(std::string_view s) {
    size_t b = 0, e = s.size();
    // The cast matters where char is signed: bytes from 0x80 up would be negative there, count as
    // blank and be cut from the text.
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        b++;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        e--;
    return std::string(s.substr(b, e - b));
}

bool NameOrderLess(std::string_view a, std::string_view b) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    size_t i = 0, j = 0;
    int zeros = 0; // the first difference in leading zeros of equal numbers
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            // Skips leading zeros, then finds the end of each run. For "part2" and "part10" the
            // runs have 1 and 2 digits, so "part2" comes first.
            size_t ia = i, jb = j;
            while (ia < a.size() && a[ia] == '0')
                ++ia;
            while (jb < b.size() && b[jb] == '0')
                ++jb;
            size_t ea = ia, eb = jb;
            while (ea < a.size() && digit(a[ea]))
                ++ea;
            while (eb < b.size() && digit(b[eb]))
                ++eb;
            // Without leading zeros, the longer run is the greater number.
            if (ea - ia != eb - jb) return ea - ia < eb - jb;
            // Runs of equal length order as text just as they do by value, so no number is built
            // and long runs cannot overflow.
            const int c = a.substr(ia, ea - ia).compare(b.substr(jb, eb - jb));
            if (c != 0) return c < 0;
            // Only noted, since a later difference weighs more: "a01b2" comes before "a1b3"
            // despite its extra zero.
            if (zeros == 0 && (ia - i) != (jb - j)) zeros = (ia - i) < (jb - j) ? -1 : 1;
            i = ea;
            j = eb;
            continue;
        }
        const char ca = lower(a[i]), cb = lower(b[j]);
        // Compared as unsigned, so non-ASCII bytes come after ASCII whether or not char is signed.
        if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
        ++i;
        ++j;
    }
    // At least one name is used up here; the one with nothing left comes first.
    if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
    if (zeros != 0) return zeros < 0;
    // Reached when the names differ at most in case: "File" comes before "file", and identical
    // names give false.
    return a < b;
}

} // namespace plat
