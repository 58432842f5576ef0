/*
 * Turns a printf format and its arguments into a std::string, putting the user's decimal separator
 * into fractional numbers. FormatC and FormatCV hand the whole format to vsnprintf. Format and
 * FormatV do the same when the separator is "." or the arguments are numbered; otherwise FormatV
 * splits the format and sends each conversion, with its one argument, through Piece into a growing
 * string. The caller's va_list is only ever copied here, so FormatV can still pass it on to
 * FormatCV after its first scan.
 */
#include "platform/Format.h"

#include "platform/Text.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <sys/types.h>

namespace plat {

// Formats twice: the first pass only measures, the second writes into a string of that size. An
// empty result and a formatting error (negative n) both give an empty string.
std::string FormatCV(const char* fmt, va_list ap) {
    va_list aq;
    va_copy(aq, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, aq);
    va_end(aq);
    if (n <= 0) return {};
    std::string s(static_cast<size_t>(n), '\0');
    // The measuring pass used up its copy, so the writing pass needs a fresh one from the
    // untouched ap.
    va_copy(aq, ap);
    // The extra 1 is room for the terminating null, which lands on the string's own terminator.
    // Without it the last character would be cut off.
    std::vsnprintf(s.data(), s.size() + 1, fmt, aq);
    va_end(aq);
    return s;
}

std::string FormatC(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = FormatCV(fmt, ap);
    va_end(ap);
    return s;
}

namespace {

// Formats one conversion with its own conversion text and one argument.
template <class T> void Piece(std::string& out, const std::string& spec, T value) {
    // T must be the type that spec names, since snprintf reads the value by the spec alone. For
    // example "%03d" with 7 measures n = 3 and appends "007".
    int n = std::snprintf(nullptr, 0, spec.c_str(), value);
    if (n <= 0) return;
    std::string tmp(static_cast<size_t>(n), '\0');
    std::snprintf(tmp.data(), tmp.size() + 1, spec.c_str(), value);
    out += tmp;
}

// For a conversion that takes no argument; the 0 is surplus, and printf ignores it. snprintf
// returns the full length even when it had to cut the text, so at most the 511 characters that are
// really in buf are appended.
void PieceNoArg(std::string& out, const std::string& spec) {
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, spec.c_str(), 0);
    if (n > 0) out.append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

enum class Len { None, HH, H, L, LL, BigL, J, Z, T };

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

// Walks the format one conversion at a time so that only the fractional
// conversions get the user's separator; strings and integers are untouched.
std::string FormatV(const char* fmt, va_list ap) {
    const std::string sep = DecimalSeparator();
    if (sep == ".") return FormatCV(fmt, ap);

    // Numbered arguments ("%1$s") cannot be walked in order: plain formatting.
    for (const char* p = fmt; (p = std::strchr(p, '%')) != nullptr;) {
        ++p;
        // Digits followed by "$" mark a numbered argument. In "%10d" the digits are a width, no
        // "$" follows, and the scan goes on.
        const char* q = p;
        while (IsDigit(*q))
            ++q;
        if (q != p && *q == '$') return FormatCV(fmt, ap);
        // Steps over the second "%" of "%%", so that it is not taken for the start of a
        // conversion: "%%1$s" is literal text.
        if (*p == '%') ++p;
    }

    va_list aq;
    va_copy(aq, ap);
    std::string out;
    const char* p = fmt;
    while (*p) {
        if (*p != '%') {
            out.push_back(*p++);
            continue;
        }
        const char* start = p++;
        if (*p == '%') {
            out.push_back('%');
            ++p;
            continue;
        }
        std::string spec = "%";
        // strchr also finds the terminating null of its string, so *p is tested first; otherwise
        // the walk would run past the end of the format.
        while (*p && std::strchr("-+ #0'I", *p))
            spec.push_back(*p++);
        if (*p == '*') {
            // A width passed as an argument becomes digits in spec, so Piece still needs just one
            // value. A width of -8 gives "%-8d", which aligns left as printf does for a negative
            // width.
            spec += std::to_string(va_arg(aq, int));
            ++p;
        } else {
            while (IsDigit(*p))
                spec.push_back(*p++);
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                int prec = va_arg(aq, int);
                if (prec >= 0) spec += "." + std::to_string(prec); // negative: as if none
                ++p;
            } else {
                // A "." without digits is kept, as it means precision 0: "%.f" prints no decimals.
                spec.push_back('.');
                while (IsDigit(*p))
                    spec.push_back(*p++);
            }
        }
        Len len = Len::None;
        const char* lenStart = p;
        switch (*p) {
        case 'h':
            ++p;
            len = (*p == 'h') ? (++p, Len::HH) : Len::H;
            break;
        case 'l':
            ++p;
            len = (*p == 'l') ? (++p, Len::LL) : Len::L;
            break;
        case 'q':
            ++p;
            len = Len::LL;
            break;
        case 'L':
            ++p;
            len = Len::BigL;
            break;
        case 'j':
            ++p;
            len = Len::J;
            break;
        case 'z':
        case 'Z':
            ++p;
            len = Len::Z;
            break;
        case 't':
            ++p;
            len = Len::T;
            break;
        default:
            break;
        }
        const char conv = *p;
        if (!conv) {
            out.append(start); // an unfinished conversion is copied as it is
            break;
        }
        // The length modifier as written (glibc knows "q" and "Z" too).
        spec.append(lenStart, p);
        ++p;
        spec.push_back(conv);
        switch (conv) {
        case 'd':
        case 'i':
            switch (len) {
            case Len::L:
                Piece(out, spec, va_arg(aq, long));
                break;
            case Len::LL:
                Piece(out, spec, va_arg(aq, long long));
                break;
            case Len::J:
                Piece(out, spec, va_arg(aq, intmax_t));
                break;
            case Len::Z:
                Piece(out, spec, va_arg(aq, ssize_t));
                break;
            case Len::T:
                Piece(out, spec, va_arg(aq, ptrdiff_t));
                break;
            default:
                // Arguments of the "hh" and "h" forms arrive promoted to int and must be fetched
                // as int. The modifier stays in spec, so snprintf does the narrowing: "%hhd" with
                // 300 prints 44.
                Piece(out, spec, va_arg(aq, int));
                break;
            }
            break;
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            switch (len) {
            case Len::L:
                Piece(out, spec, va_arg(aq, unsigned long));
                break;
            case Len::LL:
                Piece(out, spec, va_arg(aq, unsigned long long));
                break;
            case Len::J:
                Piece(out, spec, va_arg(aq, uintmax_t));
                break;
            case Len::Z:
                Piece(out, spec, va_arg(aq, size_t));
                break;
            case Len::T:
                Piece(out, spec, va_arg(aq, ptrdiff_t));
                break;
            default:
                Piece(out, spec, va_arg(aq, unsigned int));
                break;
            }
            break;
        case 'c':
            if (len == Len::L)
                Piece(out, spec, va_arg(aq, wint_t));
            else
                Piece(out, spec, va_arg(aq, int));
            break;
        case 's':
            if (len == Len::L)
                Piece(out, spec, va_arg(aq, const wchar_t*));
            else
                Piece(out, spec, va_arg(aq, const char*));
            break;
        case 'p':
            Piece(out, spec, va_arg(aq, void*));
            break;
        // The pointer is still fetched, so that the conversions after it read their own arguments.
        case 'n':
            (void)va_arg(aq, void*); // never written to
            break;
        case 'm':
            PieceNoArg(out, spec);
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            // Remembers where this number begins, so that dots in the text before it are left
            // alone.
            const size_t at = out.size();
            if (len == Len::BigL)
                Piece(out, spec, va_arg(aq, long double));
            else
                Piece(out, spec, va_arg(aq, double));
            // With "," as separator, "v. %.1f" and 3.5 become "v. 3,5". Output without a dot, such
            // as "inf" or a "%.0f" number, stays as it is.
            size_t dot = out.find('.', at);
            if (dot != std::string::npos) out.replace(dot, 1, sep);
            break;
        }
        default:
            out.append(start, p); // unknown conversion: copied as it is
            break;
        }
    }
    va_end(aq);
    return out;
}

std::string Format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = FormatV(fmt, ap);
    va_end(ap);
    return s;
}

} // namespace plat
