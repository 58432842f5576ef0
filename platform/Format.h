// printf-style text formatting.
#pragma once

#include <cstdarg>
#include <string>

namespace plat {

// Formats like printf (%d %s %x %.2f ...), but fractional numbers use the
// user's decimal separator (see DecimalSeparator). The process locale is not
// touched: LC_NUMERIC stays "C" for texts handed to FFmpeg.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* fmt, va_list ap);

// Plain printf formatting with "." as decimal separator.
std::string FormatC(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatCV(const char* fmt, va_list ap);

} // namespace plat
