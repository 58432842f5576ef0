/*
 * Shared helpers for text, paths, number parsing, command lines and main-thread work, many of them
 * thin layers over the platform functions. The command-line part is a matched pair: QuoteArg
 * writes an argument so that ParseCmdLine, driven by TCmdLineBuf, reads back the same bytes.
 * RunInMainThread either calls a method in place or hands it to the main thread, depending on a
 * global switch. PumpMessages drives ProcessOneMessage for a limited number of turns and keeps a
 * quit request aside in per-thread state until it has finished.
 */
#include "engine/MyUtils.h"

#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Format.h"
#include "platform/MainThread.h"
#include "platform/Text.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

std::atomic<bool> SyncToMainThread{true};
std::atomic<bool> AppTerminating{false};

// --- Text ------------------------------------------------------------------

std::optional<std::u16string> UTF8ToWide(std::string_view text) {
    return plat::UTF8ToUTF16(text);
}

// The code page is ignored: the result is UTF-8 whatever the caller asks for.
std::optional<std::string> WideToCodePage(unsigned /*codePage*/, std::u16string_view text) {
    return plat::UTF16ToUTF8(text);
}

std::optional<std::string> WideToUTF8(std::u16string_view text) {
    return plat::UTF16ToUTF8(text);
}

std::string UTF8CToString(const char* text) {
    return text ? plat::SanitizeUTF8(text) : std::string();
}

std::string DecodeUTF8Latin1(const char* text) {
    return UTF8CToString(text);
}

std::string PathToUTF8Buffer(const std::string& path) {
    return path;
}

std::string FormatByteSize(int64_t bytes) {
    // The comparisons are strict, so exactly 1024 still prints as "1024 Byte", while 1536 is
    // divided to 1.5 KB. Negative values fall through to the byte form.
    if (bytes > 1073741824) return plat::Format("%.2f GB", static_cast<double>(bytes) / 1073741824.0);
    if (bytes > 1048576) return plat::Format("%.2f MB", static_cast<double>(bytes) / 1048576.0);
    if (bytes > 1024) return plat::Format("%.2f KB", static_cast<double>(bytes) / 1024.0);
    return plat::Format("%lld Byte", static_cast<long long>(bytes));
}

std::string BuildToolText() {
#if defined(__clang__)
    return "built with Clang " __clang_version__ ", C++20, Linux x86-64";
#elif defined(__GNUC__)
    return "built with GCC " __VERSION__ ", C++20, Linux x86-64";
#else
    return "built with a C++20 compiler, Linux";
#endif
}

// --- Paths and files -------------------------------------------------------

bool PathIsExtended(std::string_view p) {
    return p.size() >= 4 && p[0] == '\\' && (p[1] == '\\' || p[1] == '?') && p[2] == '?' && p[3] == '\\';
}

bool PathIsDevicePath(std::string_view p) {
    return p.size() >= 4 && p[0] == '\\' && p[1] == '\\' && p[2] == '.' && p[3] == '\\';
}

int GetFullPathNameAlloc(std::string& path) {
    path = plat::ExpandFileName(path);
    return 0;
}

int PathNormalize(std::string& path) {
    return GetFullPathNameAlloc(path);
}

int AddExtendedPrefix(std::string& /*path*/) {
    return 0;
}

int GetExtendedWin32Path(const char* utf8Path, std::string& path) {
    path = utf8Path ? utf8Path : "";
    return 0;
}

// A null path or mode gives a null file without touching errno, so errno explains only a failed
// fopen.
FILE* FOpenUTF8(const char* utf8Path, const char* mode) {
    if (!utf8Path || !mode) return nullptr;
    return std::fopen(utf8Path, mode);
}

std::optional<std::string> GetEnvUTF8(const char* name) {
    if (!name) return std::nullopt;
    return plat::GetEnv(name);
}

int64_t FileSizeOf(const std::string& fileName) {
    return plat::FileSize(fileName);
}

std::string ExeFileName() {
    return plat::ExePath();
}

std::string ExeFolder() {
    return plat::ExeDir();
}

// The folder and name are joined as they stand, so the folder must end with its delimiter;
// otherwise the existence test misses and the bare name goes to the loader. The error code is
// written only on failure.
plat::LibHandle LoadLibraryFromFolder(const std::string& folder, const std::string& name, int& error,
                                      std::string& errorText) {
    // Always an absolute path when the folder holds the file: the process's
    // directory and search path are never changed; the library's own
    // dependencies resolve through the system.
    std::string file = (!folder.empty() && plat::FileExists(folder + name)) ? folder + name : name;
    plat::LibHandle h = plat::LoadLib(file, errorText);
    if (!h) error = plat::kLoadLibraryError;
    return h;
}

void BindEntryPoint(const std::string& libFileName, plat::LibHandle handle, const char* entryName, bool optional,
                    void*& slot) {
    std::string err;
    // The slot is overwritten even when the lookup fails, so callers can test an optional entry
    // for null.
    slot = plat::GetProcAddr(handle, entryName, err);
    if (!slot && !optional)
        throw plat::Exception(
            plat::FormatC("Load function %s@%s error: %s", entryName, libFileName.c_str(), err.c_str()));
}

void FreeLibraryHandle(plat::LibHandle handle) {
    plat::FreeLib(handle);
}

// --- Time ------------------------------------------------------------------

double LocalUTCOffsetDays() {
    return plat::LocalUTCOffsetMinutes() / 1440.0;
}

double UnixTimeToLocalDateTime(int64_t unixSeconds) {
    const time_t t = static_cast<time_t>(unixSeconds);
    // The offset is requested for the converted instant, not for now, so daylight saving follows
    // the date. All terms are in days: 43200 seconds at an offset of 120 minutes adds 0.5 + 0.0833
    // to the epoch's day number.
    return plat::LocalUTCOffsetMinutes(t) / 1440.0 + static_cast<double>(unixSeconds) / 86400.0 + plat::UnixDateDelta;
}

std::string TimeZoneText(int offsetMinutes) {
    if (offsetMinutes == 0) return "UTC";
    const char* sign = offsetMinutes > 0 ? "+" : "-";
    // Splitting the absolute value keeps the sign out of both parts: -210 becomes 3 and 30, hence
    // "UTC-03:30".
    const int a = offsetMinutes > 0 ? offsetMinutes : -offsetMinutes;
    return plat::FormatC("%s%s%.2d:%.2d", "UTC", sign, a / 60, a % 60);
}

std::string TimeZoneText() {
    return TimeZoneText(plat::LocalUTCOffsetMinutes());
}

// --- Characters and numbers ------------------------------------------------

size_t CStrLen(const char* s) {
    return s ? std::strlen(s) : 0;
}

size_t CountCharsInSet(const char* text, const char* set) {
    if (!text || !set) return 0;
    // Counts only the leading run: "aab1a" with the set "ab" gives 3.
    return std::strspn(text, set);
}

static int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // Above the largest radix, 36, so a single comparison with the radix rejects wrong digits,
    // other characters and the terminator alike.
    return 99;
}

int64_t StrToInt64Ex(const char* text, const char** end, int base) {
    // Set first so that each early return reports nothing consumed, even after blanks or a sign
    // were skipped.
    if (end) *end = text;
    if (!text || base < 0 || base == 1 || base > 36) return 0;
    const char* p = text;
    while (IsSpaceChar(*p))
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    // Base 0 means decimal unless a 0x prefix follows. Unlike strtoll, a leading zero does not
    // select octal: "010" is 10.
    int radix = base == 0 ? 10 : base;
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        if (DigitValue(p[2]) < 16) {
            radix = 16;
            p += 2;
        }
        // else: only the "0" is a number; the "x" stays unread
    }
    if (DigitValue(*p) >= radix) return 0;
    // Accumulated as a negative number, whose range is the larger one.
    const int64_t limit = negative ? INT64_MIN : -INT64_MAX;
    bool overflow = false;
    int64_t v = 0;
    for (int d; (d = DigitValue(*p)) < radix; ++p) {
        // Digits are still consumed after an overflow, so that *end lands behind the whole number.
        if (overflow) continue;
        // Tests v * radix - d against the limit without computing it. Division truncates towards
        // zero, which rounds a negative bound the right way. For a positive decimal number at v =
        // -922337203685477580, a next digit of 7 is accepted and gives INT64_MAX, but with 8 the
        // bound becomes -922337203685477579 and the overflow is caught.
        if (v < (limit + d) / radix) {
            overflow = true;
            continue;
        }
        v = v * radix - d;
    }
    if (end) *end = p;
    if (overflow) {
        // errno is not cleared on success, so a caller that tests it must set it to 0 beforehand.
        errno = ERANGE;
        return negative ? INT64_MIN : INT64_MAX;
    }
    return negative ? v : -v;
}

// --- Command lines ---------------------------------------------------------

void ParseCmdLine(const char* cmd, char** argv, char* args, int& numArgs, int& numChars) {
    // Runs in two modes: with null argv and args it only counts, otherwise it also writes. Both
    // must take the same path, because the counts size the buffers. Neither mode adds a null
    // pointer after the last argument.
    numArgs = 0;
    numChars = 0;
    if (!cmd) return;
    const char* p = cmd;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p == '\0') break;
        if (argv) *argv++ = args;
        ++numArgs;
        bool inQuote = false;
        for (;;) {
            bool copyChar = true;
            int numSlash = 0;
            // Backslashes are special only in front of a quote. An even run is halved and the
            // quote switches quoting; an odd run is halved and the quote is literal. Three
            // backslashes and a quote thus yield one backslash and a quote character. In front of
            // anything else the run is copied unchanged.
            while (*p == '\\') {
                ++p;
                ++numSlash;
            }
            if (*p == '"') {
                if (numSlash % 2 == 0) {
                    if (inQuote && p[1] == '"') {
                        ++p; // a doubled quote inside quotes is one literal quote
                    } else {
                        copyChar = false;
                        inQuote = !inQuote;
                    }
                }
                numSlash /= 2;
            }
            for (; numSlash > 0; --numSlash) {
                if (args) *args++ = '\\';
                ++numChars;
            }
            // Comes after the backslashes are written, so those at the end of an argument are
            // kept. An unclosed quote simply ends with the text.
            if (*p == '\0' || (!inQuote && (*p == ' ' || *p == '\t'))) break;
            if (copyChar) {
                if (args) *args++ = *p;
                ++numChars;
            }
            ++p;
        }
        if (args) *args++ = '\0';
        // Terminators count too, making numChars the exact buffer size: a "b c" gives two
        // arguments and 2 + 4 = 6 characters.
        ++numChars;
    }
}

void TCmdLineBuf::Clear() {
    block_.reset();
    argv_ = nullptr;
    argc_ = 0;
}

void TCmdLineBuf::Assign(const char* cmd) {
    // This frees the previous block, so cmd must not point into this buffer's own arguments.
    Clear();
    int n = 0, chars = 0;
    ParseCmdLine(cmd, nullptr, nullptr, n, chars);
    // One allocation holds the n + 1 pointers followed by the text, rounded up to whole pointer
    // slots: with 8-byte pointers, 6 characters take one slot.
    const size_t ptrs = static_cast<size_t>(n) + 1;
    const size_t textSlots = (static_cast<size_t>(chars) + sizeof(char*) - 1) / sizeof(char*);
    auto block = std::make_unique<char*[]>(ptrs + textSlots); // zeroed
    char** argv = block.get();
    char* text = reinterpret_cast<char*>(argv + ptrs);
    int n2 = 0, chars2 = 0;
    ParseCmdLine(cmd, argv, text, n2, chars2);
    MOVANTA_ASSERT(n2 == n && chars2 == chars);
    argv[n] = nullptr;
    // Moving the owner leaves the block where it is, so the pointers into it stay valid.
    block_ = std::move(block);
    argv_ = argv;
    argc_ = n;
}

int SplitCommandLine(const std::string& text, TCmdLineBuf& buf, const TParseArgsFunc& parser) {
    buf.Assign(text.c_str());
    // The parser gets pointers into buf, which hold only until buf is cleared or assigned again.
    // Without a parser, buf is still filled and the result is 0.
    return parser ? parser(buf.Argc(), buf.Argv()) : 0;
}

std::vector<std::string> SplitArgs(const std::string& text) {
    TCmdLineBuf buf;
    buf.Assign(text.c_str());
    std::vector<std::string> out;
    for (int i = 0; i < buf.Argc(); ++i)
        out.emplace_back(buf.Argv()[i]);
    return out;
}

std::string QuoteArg(std::string_view arg) {
    if (arg.find('\0') != std::string_view::npos) throw plat::Exception("An argument cannot contain a zero byte");
    // An empty argument needs quotes or it would vanish. Backslashes alone do not, since
    // ParseCmdLine copies them unless a quote follows.
    bool plain = !arg.empty();
    for (char c : arg)
        if (c == ' ' || c == '\t' || c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) plain = false;
    if (plain) return std::string(arg);
    std::string out = "\"";
    for (size_t i = 0; i < arg.size();) {
        size_t slashes = 0;
        while (i < arg.size() && arg[i] == '\\') {
            ++slashes;
            ++i;
        }
        if (i == arg.size()) {
            // Before the closing quote every backslash is doubled.
            out.append(slashes * 2, '\\');
            // Undoubled, a trailing backslash would turn the closing quote into a literal one.
            break;
        }
        if (arg[i] == '"') {
            // Doubling protects the backslashes and the extra one escapes the quote: one backslash
            // before a quote becomes three, which ParseCmdLine reduces to one plus a literal
            // quote.
            out.append(slashes * 2 + 1, '\\');
            out.push_back('"');
        } else {
            out.append(slashes, '\\');
            out.push_back(arg[i]);
        }
        ++i;
    }
    out.push_back('"');
    return out;
}

std::string CheckFileArg(const std::string& fileName) {
    if (fileName.empty()) return "Empty file name";
    for (char c : fileName) {
        // As a signed char, a UTF-8 byte of 0x80 or more would be negative and count as a control
        // character below.
        const auto b = static_cast<unsigned char>(c);
        // Tabs and line ends are legal in Linux file names and survive the
        // quoting; other control characters would drive a terminal or a log.
        if (b == '\t' || b == '\n' || b == '\r') continue;
        if (b < 0x20 || b == 0x7F)
            return plat::FormatC("File name contains a control character (0x%.2X): %s", b,
                                 plat::SanitizeUTF8(fileName).c_str());
    }
    if (!plat::IsValidUTF8(fileName)) return "File name is not valid UTF-8: " + plat::SanitizeUTF8(fileName);
    return {};
}

std::string QuoteFileArg(const std::string& fileName) {
    std::string why = CheckFileArg(fileName);
    if (!why.empty()) throw plat::Exception(why);
    // Only the current folder is put in front of a relative name; the name
    // itself is kept as it is ("dir/../x" through a linked folder is not
    // the same file as "x").
    if (plat::IsAbsolutePath(fileName)) return QuoteArg(fileName);
    return QuoteArg(plat::IncludeTrailingPathDelimiter(plat::ExpandFileName(".")) + fileName);
}

// --- Main thread and messages ----------------------------------------------

bool RunInMainThread(const std::function<void()>& method, const TMainThreadSwitch* component) {
    // A call already on the main thread runs in place, as does one whose component has the switch
    // off.
    const bool handOver = SyncToMainThread.load() && (!component || component->Enabled()) && !plat::IsMainThread();
    if (!handOver) {
        method();
        return true;
    }
    return plat::Synchronize(method);
}

namespace {

// Keyboard, mouse, timer and hot-key messages are left for the main loop.
bool PumpAccepts(plat::UINT m) {
    if (m >= plat::WM_KEYFIRST && m <= plat::WM_KEYLAST) return false;
    if (m >= plat::WM_MOUSEFIRST && m <= plat::WM_MOUSELAST) return false;
    return m != plat::WM_TIMER && m != plat::WM_HOTKEY;
}

// Set while PumpMessages holds back a quit request, per thread.
thread_local bool t_quitTaken = false;
thread_local int t_quitCode = 0;

} // namespace

bool ProcessOneMessage() {
    plat::TMsg msg;
    // Sent messages are handled even when no posted message is accepted, and that alone makes the
    // result true.
    bool any = plat::detail::HandleSentMessages();
    if (!plat::PeekMessageIf(msg, 0, PumpAccepts, plat::PM_REMOVE)) return any;
    if (msg.message == plat::WM_QUIT) {
        // The quit is recorded instead of dispatched, and true is returned so that the pump goes
        // on with the remaining messages.
        t_quitTaken = true;
        t_quitCode = static_cast<int>(msg.wParam);
        return true;
    }
    plat::DispatchMessage(msg);
    return true;
}

void PumpMessages() {
    // A flag already set on entry belongs to an enclosing pump, which then does the reposting. The
    // turn limit below is the posted count plus one, so even an empty queue gets one turn for sent
    // messages.
    const bool outer = !t_quitTaken;
    if (plat::IsMainThread()) plat::CheckSynchronize(0);
    // Only what is queued now and what handlers send meanwhile: a handler
    // that posts again does not keep the pump going for ever.
    for (int n = plat::detail::PostedCount() + 1; n > 0 && ProcessOneMessage(); --n) {
    }
    // Reposted only after the loop; inside it, the next turn could fetch the same quit again.
    if (outer && t_quitTaken) {
        t_quitTaken = false;
        plat::PostQuitMessage(t_quitCode);
    }
}

plat::HWND CreateMessageWindow(plat::TWndMethod method) {
    return plat::AllocateMessageWindow(std::move(method));
}

bool SetTerminating() {
    AppTerminating.store(true);
    return true;
}
