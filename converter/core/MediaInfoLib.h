// The MediaInfo library, an optional helper of the adding of files: a few
// facts the decoder does not give (bit-rate modes, stream languages and
// titles, the first text stream's format, the duration of DTS files).
//
// It is loaded at run time, once per process, from the system's
// libmediainfo (soname libmediainfo.so.0, Debian's libmediainfo0v5), and
// bound by entry-point name: the wide (wchar_t, UTF-32 here) and the ANSI
// ("MediaInfoA_") variants of New, Delete, Open, Close, Inform, GetI, Get,
// Option, State_Get and Count_Get. A missing entry point leaves its binding
// empty; the library counts as available when the file could be loaded and
// the calls the program makes (New, Delete, Close, Get and the four
// Open_Buffer calls) are bound. Without it every MediaInfo value simply
// stays unset.
//
// Files are never opened by the library itself: this build of it fetches
// names that look like addresses (http, ftp, mms) from the network and
// turns names into the locale's multibyte text, which loses every name
// that is not plain ASCII under the "C" locale. TMediaInfo::Open reads the
// local regular file itself and hands its bytes to the library
// (Open_Buffer_Init / Continue / GoTo_Get / Finalize), so any name of any
// bytes works and nothing but that file is read.
//
// No header of the library is used: the entry points are declared here from
// the library's published C interface.
//
// Everything runs on the main thread (the adding of files).
#pragma once

#include <cstddef>
#include <string>

namespace mediainfo {

// MediaInfo's stream kinds.
enum TStreamKind : int { skGeneral = 0, skVideo = 1, skAudio = 2, skText = 3 };
// Kinds of information and of search of MediaInfo_Get.
enum TInfoKind : int { ikName = 0, ikText = 1 };

// The bound entry points (nullptr: not bound).
struct TMediaInfoApi {
    void* (*New)() = nullptr;
    void (*Delete)(void*) = nullptr;
    size_t (*Open)(void*, const wchar_t*) = nullptr;
    void (*Close)(void*) = nullptr;
    const wchar_t* (*Inform)(void*, size_t) = nullptr;
    const wchar_t* (*GetI)(void*, int, size_t, size_t, int) = nullptr;
    const wchar_t* (*Get)(void*, int, size_t, const wchar_t*, int, int) = nullptr;
    const wchar_t* (*Option)(void*, const wchar_t*, const wchar_t*) = nullptr;
    size_t (*State_Get)(void*) = nullptr;
    size_t (*Count_Get)(void*, int, size_t) = nullptr;
    // Reading from memory: the program hands the library the file's bytes.
    size_t (*Open_Buffer_Init)(void*, unsigned long long, unsigned long long) = nullptr;
    size_t (*Open_Buffer_Continue)(void*, const unsigned char*, size_t) = nullptr;
    unsigned long long (*Open_Buffer_Continue_GoTo_Get)(void*) = nullptr;
    size_t (*Open_Buffer_Finalize)(void*) = nullptr;
    void* (*A_New)() = nullptr;
    void (*A_Delete)(void*) = nullptr;
    size_t (*A_Open)(void*, const char*) = nullptr;
    void (*A_Close)(void*) = nullptr;
    const char* (*A_Inform)(void*, size_t) = nullptr;
    const char* (*A_GetI)(void*, int, size_t, size_t, int) = nullptr;
    const char* (*A_Get)(void*, int, size_t, const char*, int, int) = nullptr;
    const char* (*A_Option)(void*, const char*, const char*) = nullptr;
    size_t (*A_State_Get)(void*) = nullptr;
    size_t (*A_Count_Get)(void*, int, size_t) = nullptr;
};

// The soname that LoadMediaInfo opens.
constexpr const char* kMediaInfoLibrary = "libmediainfo.so.0";

// Loads the library and binds its entry points the first time (later calls
// return the first answer); true when it is available.
bool LoadMediaInfo();
bool MediaInfoAvailable();
// The bindings (all empty before a successful load).
const TMediaInfoApi& MediaInfoApi();
// The loader's message when the library is not available ("" otherwise).
std::string MediaInfoLoadError();

// Test seam: the library file to open instead of kMediaInfoLibrary (an empty
// name restores it). Unloads a loaded library; the next LoadMediaInfo loads
// again. No TMediaInfo may be alive.
void SetMediaInfoLibraryName(const std::string& AName);

// What the scan of streams and languages asks about an open file: the value
// of a parameter ("Language/String", "Title", "BitRate", ...) of stream
// ANumber of a kind, as text ("" when there is none).
class TStreamFacts {
public:
    virtual ~TStreamFacts() = default;
    virtual std::string Get(TStreamKind AKind, size_t ANumber, const std::string& AParameter) const = 0;
};

// One MediaInfo handle (MediaInfo_New) for one adding of files, deleted with
// the object. Open reads one file at a time; a file the library cannot open
// is treated as no MediaInfo for that file (every Get gives "").
class TMediaInfo : public TStreamFacts {
public:
    // A handle when the library is available (loads it first); else an
    // object without one (Valid false, Get always "").
    TMediaInfo();
    ~TMediaInfo() override;
    TMediaInfo(const TMediaInfo&) = delete;
    TMediaInfo& operator=(const TMediaInfo&) = delete;

    bool Valid() const { return FHandle != nullptr; }
    // Reads a local regular file (closing the previous one); false when
    // there is no handle, the file cannot be read or the library does not
    // recognise it. At most a bounded amount of data is read however the
    // library seeks, so a hostile file cannot keep it busy.
    bool Open(const std::string& AFileName);
    bool IsOpen() const { return FOpen; }
    void Close();
    std::string Get(TStreamKind AKind, size_t ANumber, const std::string& AParameter) const override;
    // The number of streams of a kind in the open file (0 without one).
    size_t Count(TStreamKind AKind) const;
    // The library's report of the open file as text.
    std::string Inform() const;
    // Sets an option of the library (MediaInfo_Option); its answer.
    std::string Option(const std::string& AName, const std::string& AValue);

private:
    void* FHandle = nullptr;
    bool FOpen = false;
    bool FParsed = false;
};

// The facts handed on when MediaInfo is to be used for this file: the
// object when it holds an open file, else nullptr.
inline const TStreamFacts* FactsOf(const TMediaInfo* AInfo) {
    return AInfo && AInfo->IsOpen() ? AInfo : nullptr;
}

} // namespace mediainfo
