// Free routines of the converter that the run, the command-line builders, the
// list painting and the output-parameter dialog share: tolerant number and
// time parsing, time formatting, the duration of a probed file, the container
// and default codecs of an output extension, system queries, shutting the
// computer down, writing UTF-8 files and quoting for the file manager.
//
// Texts are UTF-8. None of the routines keeps state. Drawing the empty list's
// drop box needs a canvas that draws: converter/ConverterUtilsDraw.h.
#pragma once

#include "platform/FPU.h"

#include <cstdint>
#include <string>
#include <string_view>

// FFmpeg's "no time" marker (AV_NOPTS_VALUE), spelled out so that callers
// need no FFmpeg header.
constexpr int64_t kNoPTSValue = INT64_MIN;

// Reads a decimal number written with any separator: the digits of the
// trimmed text form an integer (only the first 9 count), and the last
// non-digit character, wherever it stands, is taken as the decimal point.
// "25.00" -> 25, "29,97" -> 29.97, "1.234.567" -> 1234.567, "-5" -> 0.5 (no
// signs), "12." -> 12. An empty or blank text gives ADefault; a text without
// digits gives ADefault rounded to an integer (halves to even). Never raises.
double ParseNumber(std::string_view AText, double ADefault);

// The value as text with '.' as the decimal separator whatever the locale,
// at most 15 significant digits, without trailing zeros, never in exponent
// form (1e-5 gives "0.00001"; the text goes into command lines). "NAN",
// "INF", "-INF" for the values that have no number.
std::string FloatToDotText(double AValue);

// Reads "hh:mm:ss.ff" as FFmpeg prints it (any non-digit third character is
// the separator). -1 for a text shorter than 8 characters, for anything
// other than three parts, and when a part cannot be read.
int64_t ParseTimeToMicroseconds(std::string_view AText);

// "hh:mm:ss.zzz" (hours not limited to two digits). A negative time gets one
// leading '-' before the text of its magnitude; kNoPTSValue (no time) gives
// "00:00:00.000".
std::string FormatMicroseconds(int64_t AMicroseconds);

// The duration of a probed file from the decoder's file-information text:
// the value after "Duration: " when it reads as a time; otherwise
// AVideoDuration, else AFileDuration (each when it is a duration: neither
// kNoPTSValue nor the decoder component's -1 nor any other negative value),
// else 1.
// A "Duration: " value that begins with a digit but cannot be read gives
// AVideoDuration as it is.
int64_t ExtractDumpDuration(std::string_view AInfo, int64_t AVideoDuration, int64_t AFileDuration);

// Which container (AKind 0), default video encoder (1) or default audio
// encoder (2) FFmpeg picks for an output extension such as ".mp4". On
// success AName gets the short name and ADescription the long name; on
// failure ADescription gets the reason ("Unable to find a suitable output
// format for .xyz", "No video stream for .xyz", "Unable to find audio
// codec(encoder) for .xyz"). The FFmpeg libraries must be loaded.
bool FindOutputCodecs(const std::string& AExt, int AKind, std::string& AName, std::string& ADescription);

// "libfaac" when FFmpeg has an encoder of that name, else "aac". The FFmpeg
// libraries must be loaded.
std::string GetAacEncoderName();

// System queries. There is no 32-bit layer to detect and no Windows family:
// Is64BitWindows is false and GetWindowsFamily empty.
bool Is64BitWindows();
std::string GetWindowsFamily();
// The host name.
std::string GetComputerNameText();
// Processors online (at least 1).
int GetProcessorCount();

// Asks the power service (shell/model/SystemServices) to power off or to
// restart. The session manager asks open applications to close and may
// refuse; nothing is forced. AMachine, AMessage and ATimeout have no
// counterpart and are ignored; AForce is accepted and not honoured (no
// other program's work is thrown away). Returns whether the request was
// accepted.
bool InitiateShutdown(const std::string& AMachine, const std::string& AMessage, int ATimeout, bool AForce,
                      bool AReboot);
// Powers off (ARestart false) or restarts the computer; the result is not
// reported.
void ShutdownComputer(bool ARestart);

using plat::RoundHalfEven;

// The folder with one trailing '/' (plat::IncludeTrailingPathDelimiter),
// ready for a file name to be appended; an empty folder stays empty, so that
// the names joined to it stay relative.
std::string FolderPrefix(const std::string& AFolder);

// Writes AText as UTF-8 without a byte-order mark into a new file (an
// existing one is replaced). Raises plat::Exception on failure.
void SaveUTF8Text(const std::string& AFileName, std::string_view AText);

// Every character from U+D6D9 up is written between two double quotes; a
// character outside the basic plane is wrapped as a whole. Other characters
// are copied. Ill-formed UTF-8 bytes are copied unchanged.
std::string QuoteWideChars(std::string_view AText);
