/*
 * Binds the MediaInfo shared library at run time and lets a TMediaInfo object question one file at
 * a time through it. One process-wide loader state holds the library handle, the bound calls and
 * the outcome of the first attempt, and every object works through it. Opening a file pushes its
 * bytes into the library chunk by chunk, going where the library asks to go next; the queries then
 * turn names to wide text and answers back to UTF-8. Without a library or an open file they give
 * empty text or zero.
 */
#include "converter/core/MediaInfoLib.h"

#include "platform/DynLib.h"
#include "platform/Text.h"

#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Wide and Utf8 map one wchar_t to one code point, which a 16-bit wchar_t could not hold above
// U+FFFF.
static_assert(sizeof(wchar_t) == 4, "MediaInfo's wide calls take UTF-32 text here");

namespace mediainfo {

namespace {

struct TLoaderState {
    std::string Name = kMediaInfoLibrary;
    bool Tried = false;
    bool Available = false;
    plat::LibHandle Lib = nullptr;
    TMediaInfoApi Api;
    std::string Error;
};

TLoaderState& State() {
    static TLoaderState s;
    return s;
}

// The cast takes its type from the slot, so nothing checks a signature in TMediaInfoApi against
// the library. The lookup error is dropped because LoadMediaInfo tests the required slots
// afterwards.
template <class F> void Bind(plat::LibHandle lib, const char* name, F& slot) {
    std::string ignored;
    slot = reinterpret_cast<F>(plat::GetProcAddr(lib, name, ignored));
}

// Gives nullopt for text that does not decode, so callers can tell it from valid empty text.
std::optional<std::wstring> Wide(const std::string& s) {
    std::optional<std::u32string> cps = plat::DecodeUTF8(s);
    if (!cps) return std::nullopt;
    return std::wstring(cps->begin(), cps->end());
}

std::string Utf8(const wchar_t* w) {
    std::string out;
    if (!w) return out;
    for (; *w; ++w)
        plat::AppendUTF8(out, char32_t(*w));
    return out;
}

} // namespace

bool LoadMediaInfo() {
    TLoaderState& s = State();
    if (s.Tried) return s.Available;
    // Set before the attempt, so a failure is remembered too and is not retried until
    // SetMediaInfoLibraryName resets the state.
    s.Tried = true;
    std::string error;
    s.Lib = plat::LoadLib(s.Name, error);
    if (!s.Lib) {
        s.Error = "MediaInfo is not available (" + s.Name + "): " + error;
        return false;
    }
    TMediaInfoApi& a = s.Api;
    Bind(s.Lib, "MediaInfo_New", a.New);
    Bind(s.Lib, "MediaInfo_Delete", a.Delete);
    Bind(s.Lib, "MediaInfo_Open", a.Open);
    Bind(s.Lib, "MediaInfo_Close", a.Close);
    Bind(s.Lib, "MediaInfo_Inform", a.Inform);
    Bind(s.Lib, "MediaInfo_GetI", a.GetI);
    Bind(s.Lib, "MediaInfo_Get", a.Get);
    Bind(s.Lib, "MediaInfo_Option", a.Option);
    Bind(s.Lib, "MediaInfo_State_Get", a.State_Get);
    Bind(s.Lib, "MediaInfo_Count_Get", a.Count_Get);
    Bind(s.Lib, "MediaInfo_Open_Buffer_Init", a.Open_Buffer_Init);
    Bind(s.Lib, "MediaInfo_Open_Buffer_Continue", a.Open_Buffer_Continue);
    Bind(s.Lib, "MediaInfo_Open_Buffer_Continue_GoTo_Get", a.Open_Buffer_Continue_GoTo_Get);
    Bind(s.Lib, "MediaInfo_Open_Buffer_Finalize", a.Open_Buffer_Finalize);
    Bind(s.Lib, "MediaInfoA_New", a.A_New);
    Bind(s.Lib, "MediaInfoA_Delete", a.A_Delete);
    Bind(s.Lib, "MediaInfoA_Open", a.A_Open);
    Bind(s.Lib, "MediaInfoA_Close", a.A_Close);
    Bind(s.Lib, "MediaInfoA_Inform", a.A_Inform);
    Bind(s.Lib, "MediaInfoA_GetI", a.A_GetI);
    Bind(s.Lib, "MediaInfoA_Get", a.A_Get);
    Bind(s.Lib, "MediaInfoA_Option", a.A_Option);
    Bind(s.Lib, "MediaInfoA_State_Get", a.A_State_Get);
    Bind(s.Lib, "MediaInfoA_Count_Get", a.A_Count_Get);
    // A library without the calls the program makes is of no use: it is
    // treated as missing rather than called through an empty binding.
    if (!a.New || !a.Delete || !a.Close || !a.Get || !a.Open_Buffer_Init || !a.Open_Buffer_Continue ||
        !a.Open_Buffer_Continue_GoTo_Get || !a.Open_Buffer_Finalize) {
        s.Error = "MediaInfo is not available (" + s.Name + "): an entry point is missing";
        // Clears the slots already bound, which would otherwise point into the unloaded library.
        s.Api = TMediaInfoApi();
        plat::FreeLib(s.Lib);
        s.Lib = nullptr;
        return false;
    }
    s.Available = true;
    return true;
}

bool MediaInfoAvailable() {
    return State().Available;
}

const TMediaInfoApi& MediaInfoApi() {
    return State().Api;
}

std::string MediaInfoLoadError() {
    return State().Error;
}

// The handle is freed first, since the fresh state forgets it. That state also clears Tried, the
// bindings and the error, and already carries the default name.
void SetMediaInfoLibraryName(const std::string& AName) {
    TLoaderState& s = State();
    if (s.Lib) plat::FreeLib(s.Lib);
    s = TLoaderState();
    if (!AName.empty()) s.Name = AName;
}

TMediaInfo::TMediaInfo() {
    if (LoadMediaInfo()) FHandle = MediaInfoApi().New();
}

TMediaInfo::~TMediaInfo() {
    if (!FHandle) return;
    Close();
    MediaInfoApi().Delete(FHandle);
}

bool TMediaInfo::Open(const std::string& AFileName) {
    Close();
    // A NUL inside the name would cut it short at c_str() and open a different file.
    if (!FHandle || AFileName.empty() || AFileName.find('\0') != std::string::npos) return false;
    // O_NONBLOCK keeps the open of a FIFO without a writer from hanging; the fstat test then turns
    // it away.
    const int fd = ::open(AFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct TFd {
        int fd;
        ~TFd() { ::close(fd); }
    } guard{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const TMediaInfoApi& a = MediaInfoApi();
    const unsigned long long size = static_cast<unsigned long long>(st.st_size);
    constexpr unsigned long long kNoSeek = ~0ULL;
    constexpr size_t kChunk = 64 * 1024;
    // However the library seeks, it reads at most twice the file plus 8 MiB.
    const unsigned long long budget = 2 * size + 8 * 1024 * 1024;
    std::vector<unsigned char> buf(kChunk);
    unsigned long long offset = 0, read = 0;
    size_t status = 0;
    // Lets Close reach the library even when the file is not recognised and FOpen ends up false.
    FParsed = true;
    a.Open_Buffer_Init(FHandle, size, 0);
    while (read < budget) {
        // pread takes a signed offset.
        if (offset > static_cast<unsigned long long>(INT64_MAX)) break;
        const ssize_t n = ::pread(fd, buf.data(), kChunk, off_t(offset));
        if (n <= 0) break;
        // Counts bytes read, not the position, so repeated jumps back still use up the budget: a 1
        // MiB file has 10 MiB, or 160 full chunks.
        read += static_cast<unsigned long long>(n);
        status = a.Open_Buffer_Continue(FHandle, buf.data(), size_t(n));
        if (status & 0x08) // finished
            break;
        const unsigned long long to = a.Open_Buffer_Continue_GoTo_Get(FHandle);
        if (to != kNoSeek) {
            if (to >= size) break;
            offset = to;
            // After a jump the library must be told the offset of the next bytes.
            a.Open_Buffer_Init(FHandle, size, offset);
        } else {
            offset += static_cast<unsigned long long>(n);
        }
    }
    // OR keeps the accepted bit (0x01) that the last Continue call may have reported.
    status |= a.Open_Buffer_Finalize(FHandle);
    // Recognised: the library accepted the data as some format.
    FOpen = true;
    // Get answers only while FOpen is true, hence the provisional value set just before.
    FOpen = (status & 0x01) != 0 && !Get(skGeneral, 0, "Format").empty();
    if (!FOpen) Close();
    return FOpen;
}

void TMediaInfo::Close() {
    if (FHandle && (FOpen || FParsed)) MediaInfoApi().Close(FHandle);
    FOpen = false;
    FParsed = false;
}

std::string TMediaInfo::Get(TStreamKind AKind, size_t ANumber, const std::string& AParameter) const {
    if (!FOpen) return std::string();
    std::optional<std::wstring> p = Wide(AParameter);
    if (!p) return std::string();
    // The answer lives in the library until its next call: copied at once.
    return Utf8(MediaInfoApi().Get(FHandle, AKind, ANumber, p->c_str(), ikText, ikName));
}

size_t TMediaInfo::Count(TStreamKind AKind) const {
    if (!FOpen || !MediaInfoApi().Count_Get) return 0;
    // A stream number of size_t(-1) asks for the number of streams of the kind.
    return MediaInfoApi().Count_Get(FHandle, AKind, size_t(-1));
}

std::string TMediaInfo::Inform() const {
    if (!FOpen || !MediaInfoApi().Inform) return std::string();
    return Utf8(MediaInfoApi().Inform(FHandle, 0));
}

// Needs only a handle, so options can be set before a file is open.
std::string TMediaInfo::Option(const std::string& AName, const std::string& AValue) {
    if (!FHandle || !MediaInfoApi().Option) return std::string();
    std::optional<std::wstring> n = Wide(AName), v = Wide(AValue);
    if (!n || !v) return std::string();
    return Utf8(MediaInfoApi().Option(FHandle, n->c_str(), v->c_str()));
}

} // namespace mediainfo
