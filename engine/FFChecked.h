// Checked calls of the loaded entry points. Private to the engine: not to be
// included outside engine/ (it pulls in every FFmpeg, SDL2 and SoundTouch
// header through engine/FFEntryPoints.h).
//
// FF_CHECKED(name)(args...) calls ff::name when it is bound and otherwise
// raises plat::Exception "Library %s not loaded." naming the library that
// exports the entry point (or "Entry point %s not found in %s." when the
// library is loaded without an optional entry point). Code that may run
// before the libraries are loaded (the option machinery, the information
// options) calls every entry point this way, so a missing library is a clear
// error rather than a call through an empty slot.
#pragma once

#include "engine/FFEntryPoints.h"
#include "engine/FFLoad.h"

namespace ffchecked {

// The library row of every entry point: ffchecked::row::name.
namespace row {
// clang-format off
#define FF_ROW_AVUTIL(name) inline constexpr TLibrary name = TLibrary::avUtil;
#define FF_ROW_SWSCALE(name) inline constexpr TLibrary name = TLibrary::swScale;
#define FF_ROW_SWRESAMPLE(name) inline constexpr TLibrary name = TLibrary::swResample;
#define FF_ROW_AVCODEC(name) inline constexpr TLibrary name = TLibrary::avCodec;
#define FF_ROW_AVFORMAT(name) inline constexpr TLibrary name = TLibrary::avFormat;
#define FF_ROW_AVFILTER(name) inline constexpr TLibrary name = TLibrary::avFilter;
#define FF_ROW_AVDEVICE(name) inline constexpr TLibrary name = TLibrary::avDevice;
#define FF_ROW_LIBC(name) inline constexpr TLibrary name = TLibrary::myUtil;
#define FF_ROW_SDL2(name) inline constexpr TLibrary name = TLibrary::SDL2;
#define FF_ROW_SOUNDTOUCH(name) inline constexpr TLibrary name = TLibrary::libSoundTouch;
FF_AVUTIL_ENTRIES(FF_ROW_AVUTIL) FF_AVUTIL_OPTIONAL_ENTRIES(FF_ROW_AVUTIL)
FF_SWSCALE_ENTRIES(FF_ROW_SWSCALE) FF_SWSCALE_OPTIONAL_ENTRIES(FF_ROW_SWSCALE)
FF_SWRESAMPLE_ENTRIES(FF_ROW_SWRESAMPLE) FF_SWRESAMPLE_OPTIONAL_ENTRIES(FF_ROW_SWRESAMPLE)
FF_AVCODEC_ENTRIES(FF_ROW_AVCODEC) FF_AVCODEC_OPTIONAL_ENTRIES(FF_ROW_AVCODEC)
FF_AVFORMAT_ENTRIES(FF_ROW_AVFORMAT) FF_AVFORMAT_OPTIONAL_ENTRIES(FF_ROW_AVFORMAT)
FF_AVFILTER_ENTRIES(FF_ROW_AVFILTER) FF_AVFILTER_OPTIONAL_ENTRIES(FF_ROW_AVFILTER)
FF_AVDEVICE_ENTRIES(FF_ROW_AVDEVICE) FF_AVDEVICE_OPTIONAL_ENTRIES(FF_ROW_AVDEVICE)
FF_LIBC_ENTRIES(FF_ROW_LIBC) FF_LIBC_OPTIONAL_ENTRIES(FF_ROW_LIBC)
FF_SDL2_ENTRIES(FF_ROW_SDL2) FF_SDL2_OPTIONAL_ENTRIES(FF_ROW_SDL2)
FF_SOUNDTOUCH_ENTRIES(FF_ROW_SOUNDTOUCH) FF_SOUNDTOUCH_OPTIONAL_ENTRIES(FF_ROW_SOUNDTOUCH)
#undef FF_ROW_AVUTIL
#undef FF_ROW_SWSCALE
#undef FF_ROW_SWRESAMPLE
#undef FF_ROW_AVCODEC
#undef FF_ROW_AVFORMAT
#undef FF_ROW_AVFILTER
#undef FF_ROW_AVDEVICE
#undef FF_ROW_LIBC
#undef FF_ROW_SDL2
#undef FF_ROW_SOUNDTOUCH
// clang-format on
} // namespace row

// Raises the error for an empty slot of `lib`.
[[noreturn]] void RaiseUnbound(TLibrary lib, const char* name);

template <class F> inline F Bound(F slot, TLibrary lib, const char* name) {
    if (!slot) [[unlikely]]
        RaiseUnbound(lib, name);
    return slot;
}

} // namespace ffchecked

#define FF_CHECKED(name) (::ffchecked::Bound(::ff::name, ::ffchecked::row::name, #name))
