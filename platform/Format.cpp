#include "platform/Format.h"

#include <cstdio>

namespace plat {

std::string FormatCV(const char* fmt, va_list ap) {
    va_list aq;
    va_copy(aq, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, aq);
    va_end(aq);
    if (n <= 0) return {};
    std::string s(static_cast<size_t>(n), '\0');
    va_copy(aq, ap);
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

// Placeholder until the locale-aware version lands: "." as separator.
std::string FormatV(const char* fmt, va_list ap) { return FormatCV(fmt, ap); }

std::string Format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = FormatV(fmt, ap);
    va_end(ap);
    return s;
}

} // namespace plat
