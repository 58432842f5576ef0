// printf-style text formatting.
#pragma once

#include <cstdarg>
#include <string>

namespace plat {

// Formats like printf (%d %s %x %.2f ...), but fractional numbers (%f %e %g
// %a) use the user's decimal separator (plat::DecimalSeparator, Text.h);
// strings and integers are never changed. The process locale is not
// touched: LC_NUMERIC stays "C" for texts handed to FFmpeg. Formats with
// numbered arguments ("%1$s") are formatted with "." throughout; %n writes
// nothing.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* fmt, va_list ap);

// Plain printf formatting with "." as decimal separator.
std::string FormatC(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatCV(const char* fmt, va_list ap);

} // namespace plat
