// Small routines shared by the engine and the media components: text and
// path helpers, command-line splitting and quoting, main-thread services and
// library loading.
//
// Text is UTF-8 everywhere. The "system code page" of other platforms is
// UTF-8 here, so the code-page conversions are UTF-8 validation, and file
// names go to the C library unchanged (there is no long-path rule).
#pragma once

#include "platform/DynLib.h"
#include "platform/MessageWindow.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// --- Text ------------------------------------------------------------------

// UTF-8 to UTF-16; nullopt for ill-formed UTF-8.
std::optional<std::u16string> UTF8ToWide(std::string_view text);
// UTF-16 to the given code page, which is always UTF-8 here (the code page
// number is accepted and ignored); nullopt for unpaired surrogates.
std::optional<std::string> WideToCodePage(unsigned codePage, std::u16string_view text);
std::optional<std::string> WideToUTF8(std::u16string_view text);
// The text of a UTF-8 C string; ill-formed sequences become U+FFFD; null
// gives "".
std::string UTF8CToString(const char* text);
// Texts that come back from FFmpeg: plain UTF-8 decoding (as UTF8CToString).
std::string DecodeUTF8Latin1(const char* text);
// The UTF-8 form of a file name for FFmpeg: the name itself, whole (no
// shared buffer, no length limit).
std::string PathToUTF8Buffer(const std::string& path);
// > 2^30 "%.2f GB", > 2^20 "%.2f MB", > 2^10 "%.2f KB", else "%d Byte"; the
// user's decimal separator.
std::string FormatByteSize(int64_t bytes);
// The tool chain the program was built with (for the banner).
std::string BuildToolText();

// --- Paths and files -------------------------------------------------------

// The extended-path forms of other systems ("\\?\", "\\.\") do not exist
// here; these tests look at the text only and are true only for such text.
bool PathIsExtended(std::string_view path);
bool PathIsDevicePath(std::string_view path);
// The absolute form of path (see plat::ExpandFileName); 0.
int GetFullPathNameAlloc(std::string& path);
int PathNormalize(std::string& path);
// Leaves the path unchanged (no prefix is needed for long paths); 0.
int AddExtendedPrefix(std::string& path);
// path := the name to hand to C file functions: the name itself; 0.
int GetExtendedWin32Path(const char* utf8Path, std::string& path);
// fopen of the UTF-8 name; nullptr on failure or for null arguments.
FILE* FOpenUTF8(const char* utf8Path, const char* mode);
// The variable's value; nullopt when it is not set.
std::optional<std::string> GetEnvUTF8(const char* name);
// Size in bytes, -1 when the file does not exist.
int64_t FileSizeOf(const std::string& fileName);
// The program's file and its folder (with a trailing '/').
std::string ExeFileName();
std::string ExeFolder();

// Loads `name` from `folder` (absolute path, folder ends with '/') when the
// file exists there; otherwise loads `name` through the system search path.
// Returns the handle, or nullptr with `error` set to plat::kLoadLibraryError
// and `errorText` to the system's message.
plat::LibHandle LoadLibraryFromFolder(const std::string& folder, const std::string& name, int& error,
                                      std::string& errorText);

// slot := address of `entryName`. A missing required entry point raises
// plat::Exception "Load function %s@%s error: %s" (entry, library file,
// system message); a missing optional one leaves slot nullptr.
void BindEntryPoint(const std::string& libFileName, plat::LibHandle handle, const char* entryName, bool optional,
                    void*& slot);

// Releases a module loaded by LoadLibraryFromFolder.
void FreeLibraryHandle(plat::LibHandle handle);

// --- Time ------------------------------------------------------------------

// Local offset from UTC in days (positive east of UTC), now.
double LocalUTCOffsetDays();
// Unix seconds as a local date-time value (offset of that moment, daylight
// saving time included).
double UnixTimeToLocalDateTime(int64_t unixSeconds);
// "UTC" for offset 0, else "UTC+hh:mm" / "UTC-hh:mm"; the offset in minutes
// east of UTC (the first form uses the current local offset).
std::string TimeZoneText();
std::string TimeZoneText(int offsetMinutes);

// --- Characters and numbers ------------------------------------------------

inline bool IsSpaceChar(char c) {
    return (c >= 9 && c <= 13) || c == 32;
}
inline bool IsDigitChar(char c) {
    return c >= '0' && c <= '9';
}
inline bool IsAlphaChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Length of a C string; 0 for null.
size_t CStrLen(const char* s);
// Number of leading characters of text that occur in set (null: 0).
size_t CountCharsInSet(const char* text, const char* set);
// Reads an integer: leading IsSpaceChar characters, an optional sign, then
// digits. Base 0 reads hexadecimal after "0x"/"0X" and decimal otherwise (a
// leading 0 is not octal); base 16 reads hexadecimal with or without the
// prefix; base 10 (and any other base from 2 to 36) reads that base. *end
// (when given) is set after the last digit, or to text when no number can be
// read (then the result is 0). A value beyond the 64-bit range saturates to
// INT64_MAX / INT64_MIN (all its digits are still consumed) and errno is set
// to ERANGE, as strtoll does.
int64_t StrToInt64Ex(const char* text, const char** end, int base);

// --- Command lines ---------------------------------------------------------
//
// A task command line is one text split into arguments by ParseCmdLine:
// 1. Spaces and tabs separate arguments; leading ones are skipped; the text
//    ends at its zero byte.
// 2. A run of n backslashes followed by a double quote gives n/2 backslashes;
//    when n is even the quote is not copied and switches quoted mode on or
//    off, except that inside quoted mode a second double quote directly after
//    it is copied as one literal quote; when n is odd the quote is copied.
// 3. A run of backslashes not followed by a double quote is copied unchanged.
// 4. Outside quoted mode a space or tab ends the argument; inside it they are
//    copied.
// 5. Bytes are taken one at a time (UTF-8 characters pass through whole).
//
// Building a command line: every piece of outside text (file names, URLs,
// titles, metadata, filter texts with user input) goes in through QuoteArg
// or, for local file names, QuoteFileArg. Never put such text into a command
// line between hand-written quotes.

// Splits cmd. With argv and args null it only counts: numArgs receives the
// number of arguments, numChars the bytes of all arguments with their zero
// terminators. Otherwise argv receives the argument pointers (no closing
// null is written) and args the zero-terminated arguments.
void ParseCmdLine(const char* cmd, char** argv, char* args, int& numArgs, int& numChars);

// One memory block holding the argument vector (argc + 1 pointers, the last
// null) followed by the arguments; freed with the object.
class TCmdLineBuf {
public:
    TCmdLineBuf() = default;
    int Argc() const { return argc_; }
    // Never null: an empty vector is { nullptr }.
    char** Argv() { return argv_ ? argv_ : &empty_; }
    void Clear();
    // Fills the block from cmd (no program name: argv[0] is the first option).
    void Assign(const char* cmd);

private:
    std::unique_ptr<char*[]> block_;
    char** argv_ = nullptr;
    char* empty_ = nullptr;
    int argc_ = 0;
};

using TParseArgsFunc = std::function<int(int argc, char** argv)>;
// Splits text into buf (replacing its contents), then returns parser(argc,
// argv). The argument vector stays valid while buf lives.
int SplitCommandLine(const std::string& text, TCmdLineBuf& buf, const TParseArgsFunc& parser);
// The arguments of a text as strings.
std::vector<std::string> SplitArgs(const std::string& text);

// The text that ParseCmdLine reads back as exactly one argument equal to
// arg (for any arg without zero bytes, the empty one included). Plain
// arguments come back unchanged; others are quoted. A zero byte raises
// plat::Exception.
std::string QuoteArg(std::string_view arg);
// For local file names in task command lines: refuses (plat::Exception)
// empty names, names with control characters other than tab, CR and LF
// (bytes below 32 and 127; those three are legal in file names and quoted
// like any other byte) and ill-formed UTF-8, makes the name absolute by putting the current folder in
// front of a relative one (so "-x" cannot be read as an option nor
// "concat:a|b" as a protocol; ".." parts are kept), then QuoteArg.
std::string QuoteFileArg(const std::string& fileName);
// The reason QuoteFileArg would refuse fileName; empty when it is fine.
std::string CheckFileArg(const std::string& fileName);

// --- Main thread and messages ----------------------------------------------

// While set (the default), RunInMainThread hands calls from other threads to
// the main thread.
extern std::atomic<bool> SyncToMainThread;
// Set when the application begins to shut down (SetTerminating).
extern std::atomic<bool> AppTerminating;

// A component's own hand-over switch. A component that must stop handing
// over for a while (the player while its Open or Stop waits on the main
// thread) turns its own switch off instead of the process-wide one, so the
// events of every other component still reach the main thread.
class TMainThreadSwitch {
public:
    bool Enabled() const { return enabled_.load(); }
    void SetEnabled(bool on) { enabled_.store(on); }

private:
    std::atomic<bool> enabled_{true};
};

// Turns a switch off for the lifetime of the guard and restores it.
class TDirectCallsScope {
public:
    explicit TDirectCallsScope(TMainThreadSwitch& sw) : sw_(sw), was_(sw.Enabled()) { sw_.SetEnabled(false); }
    ~TDirectCallsScope() { sw_.SetEnabled(was_); }
    TDirectCallsScope(const TDirectCallsScope&) = delete;
    TDirectCallsScope& operator=(const TDirectCallsScope&) = delete;

private:
    TMainThreadSwitch& sw_;
    bool was_;
};

// Runs method on the main thread and returns when it has run, when
// SyncToMainThread and the component's switch (when given) are on and the
// caller is not the main thread; otherwise runs it at once in the caller's
// thread. Returns false (method not run) only when the main-thread queue
// was shut down (plat::ShutdownMainThreadQueue): the program is ending.
// The caller must not hold a lock that the main thread may need.
bool RunInMainThread(const std::function<void()>& method, const TMainThreadSwitch* component = nullptr);

// Handles the calling thread's pending posted and sent messages (and, on the
// main thread, pending hand-overs). Keyboard, mouse, timer and hot-key
// messages stay queued. A quit request taken out is posted again at the
// end, so the application's main loop still sees it.
void PumpMessages();
// One step of PumpMessages; false when nothing was pending.
bool ProcessOneMessage();

// A message-only window of the calling thread ("TamselMsgWindow"); method
// receives every message of the window. Destroy it with
// plat::DeallocateMessageWindow.
plat::HWND CreateMessageWindow(plat::TWndMethod method = {});

// Sets AppTerminating; returns true (termination goes on). Registered as a
// terminate procedure (plat::AddTerminateProc) at start-up.
bool SetTerminating();
