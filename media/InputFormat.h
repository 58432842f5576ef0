// The program's own input formats (the joiner's "ffjoin", the wave input's
// "waveinput"): their demuxer class and format record, built in one place,
// and their registration.
//
// Private header of the media folder: it pulls in FFmpeg's headers (through
// engine/FFEntryPoints.h). The records are constant data built at compile
// time; the class's item name (FFmpeg's default one, a library entry point)
// is bound when the format is registered.
#pragma once

#include "engine/FFEntryPoints.h"

namespace media {

// A demuxer's private class named AName with its options (null: none).
constexpr AVClass InputClass(const char* AName, const AVOption* AOptions = nullptr) {
    AVClass c{};
    c.class_name = AName;
    c.option = AOptions;
    c.version = LIBAVUTIL_VERSION_INT;
    c.category = AV_CLASS_CATEGORY_DEMUXER;
    return c;
}

// What an input format of the program does.
struct TInputFormatSpec {
    const char* Name = nullptr;
    const char* LongName = nullptr;
    int Flags = AVFMT_NOFILE;
    const AVClass* Class = nullptr;
    int PrivateSize = 0; // bytes of the reader's record (its first field the class pointer)
    int (*ReadHeader)(AVFormatContext*) = nullptr;
    int (*ReadPacket)(AVFormatContext*, AVPacket*) = nullptr;
    int (*ReadClose)(AVFormatContext*) = nullptr;
    int (*ReadSeek)(AVFormatContext*, int, int64_t, int) = nullptr; // null: no seeking
};

// The format record: every other field empty; read_close also runs when
// read_header fails (the reader's record is cleaned up either way).
constexpr AVInputFormat InputFormat(const TInputFormatSpec& A) {
    AVInputFormat f{};
    f.name = A.Name;
    f.long_name = A.LongName;
    f.flags = A.Flags;
    f.priv_class = A.Class;
    f.priv_data_size = A.PrivateSize;
    f.flags_internal = 1;
    f.read_header = A.ReadHeader;
    f.read_packet = A.ReadPacket;
    f.read_close = A.ReadClose;
    f.read_seek = A.ReadSeek;
    return f;
}

// Binds the class's item name and adds the format to the program's format
// registry. Needs the FFmpeg libraries loaded (an assertion failure
// otherwise); a second call is harmless. Any thread.
void RegisterInputFormat(AVClass& AClass, const AVInputFormat& AFormat);

} // namespace media
