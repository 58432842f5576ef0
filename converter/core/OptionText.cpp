/*
 * Assembles the option text and the video filter chain of a command line as two plain strings,
 * together with the small texts that go into them. Options are found again by substring search, so
 * the first match in the text counts, and a value ends at the next "-". Filter texts are joined
 * with commas, at the end or in front of the chain. A path passes through two escaping levels
 * before it may stand inside a filter. Aspect texts are parsed by hand into a ratio, where 0 means
 * that the text is no aspect value.
 */
#include "converter/core/OptionText.h"

#include "shell/model/MyType.h"

#include <cstdio>
#include <filesystem>

namespace converter {

std::string LowerAscii(std::string_view AText) {
    std::string s(AText);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string UpperAscii(std::string_view AText) {
    std::string s(AText);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string ReplaceAll(std::string AText, std::string_view AFrom, std::string_view ATo) {
    // An empty search text is found at every position, so the loop below would never end.
    if (AFrom.empty()) return AText;
    size_t p = 0;
    while ((p = AText.find(AFrom, p)) != std::string::npos) {
        AText.replace(p, AFrom.size(), ATo);
        // The search goes on behind the inserted text, so a replacement that contains the searched
        // text is not replaced again: "a" by "aa" turns "aba" into "aabaa".
        p += ATo.size();
    }
    return AText;
}

namespace {

bool OptStartsWith(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

std::string Normalised(const std::string& AText) {
    const std::string t = TrimText(AText);
    const size_t blank = t.find(' ');
    if (blank == std::string::npos) return t;
    const std::string name = t.substr(0, blank);
    const std::string value = TrimText(std::string_view(t).substr(blank + 1));
    std::string v;
    bool dot = false;
    for (char c : value) {
        if ((c >= '0' && c <= '9') || c == ':' || c == '/')
            v += c;
        else if (!dot) {
            v += '.';
            dot = true;
        }
    }
    return name + " " + v;
}

} // namespace

void TOptionText::AppendOption(const std::string& AText) {
    // The trimmed copy serves the prefix test. An option without a value, such as "-r ", loses its
    // blank here, matches no prefix and is appended as written.
    const std::string t = TrimText(AText);
    if (OptStartsWith(t, "-r ") || OptStartsWith(t, "-aspect ") || OptStartsWith(t, "-t "))
        FOptions += " " + Normalised(AText);
    else
        FOptions += " " + AText;
}

std::string TOptionText::OptionValue(const std::string& AName) const {
    const size_t p = FOptions.find(AName);
    if (p == std::string::npos || AName.empty()) return std::string();
    const size_t from = p + AName.size();
    const size_t q = FOptions.find('-', from);
    if (q == std::string::npos) return TrimText(std::string_view(FOptions).substr(from));
    // Without the character just before the "-" (the blank that separates).
    const size_t len = q > from ? q - from - 1 : 0;
    // Example: in " -r 25 -t 10" the name "-r " gives from = 4 and q = 7, so two characters, "25",
    // are taken. When the "-" follows the name directly the length is 0, as the unsigned
    // subtraction would wrap.
    return TrimText(std::string_view(FOptions).substr(from, len));
}

void TOptionText::RemoveOption(const std::string& AName) {
    // The blank before the name stays and separates what follows: " -r 25 -t 10" without "-r"
    // becomes " -t 10".
    const size_t p = FOptions.find(AName);
    if (p == std::string::npos || AName.empty()) return;
    const size_t q = FOptions.find('-', p + AName.size());
    if (q == std::string::npos)
        FOptions.erase(p);
    else
        FOptions.erase(p, q - p);
}

void TOptionText::AppendFilter(const std::string& AText) {
    if (AText.empty()) return;
    FFilters = FFilters.empty() ? AText : FFilters + "," + AText;
}

void TOptionText::PrependFilter(const std::string& AText) {
    if (AText.empty()) return;
    FFilters = FFilters.empty() ? AText : AText + "," + FFilters;
}

std::string ScaleFilterText(int AWidth, int AHeight) {
    return "scale=" + std::to_string(AWidth) + ":" + std::to_string(AHeight);
}

std::string PadFilterText(int AOuterWidth, int AOuterHeight, int AInnerWidth, int AInnerHeight) {
    // The halves are integer divisions, so an odd margin puts the picture one pixel nearer to the
    // left or top: 961 in 1280 leaves 319 and gives the offset 159.
    return "pad=" + std::to_string(AOuterWidth) + ":" + std::to_string(AOuterHeight) + ":" +
           std::to_string((AOuterWidth - AInnerWidth) / 2) + ":" + std::to_string((AOuterHeight - AInnerHeight) / 2) +
           ":black";
}

double AspectValueRatio(std::string_view AText) {
    const std::string t = TrimText(AText);
    // Accepts digits and, unless a whole number is wanted, one point. Zero is refused as well,
    // which keeps the divisor of a "W:H" text from being 0.
    auto number = [](std::string_view v, bool AWhole, double& AOut) {
        if (v.empty() || v.size() > 12) return false;
        bool dot = false, digit = false;
        for (char c : v) {
            if (c == '.' && !AWhole && !dot)
                dot = true;
            else if (c >= '0' && c <= '9')
                digit = true;
            else
                return false;
        }
        if (!digit) return false;
        // Read by hand: the C library's reading follows the locale.
        double n = 0, scale = 1;
        bool fraction = false;
        for (char c : v) {
            if (c == '.')
                fraction = true;
            else if (fraction)
                n += (c - '0') * (scale /= 10);
            else
                n = n * 10 + (c - '0');
        }
        AOut = n;
        return AOut > 0;
    };
    const size_t colon = t.find(':');
    double a = 0, b = 0;
    if (colon == std::string::npos) return number(t, false, a) ? a : 0;
    const std::string_view v(t);
    // Only the first colon splits, so "1:2:3" fails on its second part "2:3".
    if (!number(v.substr(0, colon), true, a) || !number(v.substr(colon + 1), true, b)) return 0;
    return a / b;
}

bool IsAspectValue(std::string_view AText) {
    return AspectValueRatio(AText) > 0;
}

std::string StoredZoomOfCaption(std::string_view ACaption) {
    return IsAspectValue(ACaption) ? TrimText(ACaption) : std::string("1");
}

std::string CropFilterText(const TDVDItem& AItem) {
    // One edge inside the source is enough. A 1920 by 1080 source with top 140 and bottom 940
    // gives "crop=1920:800:0:140".
    if (AItem.top > 0 || AItem.S_HEIGHT - AItem.bottom > 0 || AItem.left > 0 || AItem.S_WIDTH - AItem.right > 0)
        return "crop=" + std::to_string(AItem.right - AItem.left) + ":" + std::to_string(AItem.bottom - AItem.top) +
               ":" + std::to_string(AItem.left) + ":" + std::to_string(AItem.top);
    return std::string();
}

namespace {

std::string EscapeChars(std::string_view AText, std::string_view ASpecial) {
    std::string out;
    out.reserve(AText.size() + 8);
    for (char c : AText) {
        if (ASpecial.find(c) != std::string_view::npos || c == ' ' || c == '\t' || c == '\n' || c == '\r') out += '\\';
        out += c;
    }
    return out;
}

} // namespace

std::string EscapeFilterValue(std::string_view AValue) {
    return EscapeChars(AValue, "\\':=");
}

std::string EscapeFilterGraph(std::string_view AText) {
    return EscapeChars(AText, "\\'[],;");
}

std::string FilterPathArgument(const std::string& AFileName) {
    std::error_code ec;
    std::string path = AFileName;
    if (!path.empty() && path[0] != '/') {
        const std::filesystem::path abs = std::filesystem::absolute(path, ec);
        if (!ec) path = abs.string();
    }
    // The order matters: the graph level doubles the backslashes that the value level has added.
    // "/a/b:c" becomes "/a/b\:c" and then "/a/b\\:c". If the path could not be made absolute, it
    // is escaped as given.
    return EscapeFilterGraph(EscapeFilterValue(path));
}

} // namespace converter
