// URL protocols that the program serves itself (the event-stream protocol).
//
// FFmpeg 5.1 has no public way to add a URL protocol. So the routines that
// open inputs and outputs ask this registry first: a URL "name:rest" whose
// name is a registered protocol is opened here, as an I/O context from
// avio_alloc_context over the protocol's five callbacks, and handed to FFmpeg
// as the format context's pb. Any other URL is left to FFmpeg as before.
//
// An input-opening routine does:
//
//     AVIOContext* pb = nullptr;
//     int ret = OpenAddedURL(url, AVIO_FLAG_READ, &pb);
//     if (ret < 0) return ret;                // ours, but it cannot be opened
//     if (pb) ic->pb = pb;                    // ours: FFmpeg reads through it
//     ret = avformat_open_input(&ic, url, fmt, &opts);
//     ...
//     avformat_close_input(&ic);              // leaves a caller's pb alone
//     CloseAddedURL(&pb);                     // so release it afterwards
//
// An output does the same with AVIO_FLAG_WRITE and oc->pb instead of
// avio_open2, and CloseAddedURL instead of avio_closep after the trailer.
// Only the name handed to the opening routine is served here; URLs that a
// demuxer or muxer opens itself (playlists, segments) still go through
// FFmpeg's own protocols, so a media file cannot reach the program's objects.
//
// Threads: registration and opening are safe from any thread; one opened
// context is used by one thread at a time, as FFmpeg uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct AVIOContext;

struct TAddedProtocol;

// The program's stand-in for FFmpeg's URL context of one open.
struct TAddedURLContext {
    const TAddedProtocol* Protocol = nullptr;
    std::string FileName;     // the whole URL
    int Flags = 0;            // AVIO_FLAG_* bits of the open
    void* PrivData = nullptr; // the protocol's record, set by its url_open
};

// A protocol: its name (the URL's text before the first ':', compared exactly)
// and FFmpeg's URL-protocol callbacks on the context above. url_open fills
// PrivData and returns 0 or a negative FFmpeg error; url_close releases it
// (it is called only after a successful url_open). url_read returns the bytes
// read, 0 at the end or an error; url_seek also answers AVSEEK_SIZE. A null
// url_write (url_seek) makes the contexts read-only (not seekable).
struct TAddedProtocol {
    const char* Name;
    int (*url_open)(TAddedURLContext* h, const char* url, int flags);
    int (*url_read)(TAddedURLContext* h, unsigned char* buf, int size);
    int (*url_write)(TAddedURLContext* h, const unsigned char* buf, int size);
    int64_t (*url_seek)(TAddedURLContext* h, int64_t pos, int whence);
    int (*url_close)(TAddedURLContext* h);
};

// Registers a protocol record (kept, not copied; it must live for the
// process). A second registration of the record changes nothing; a record
// whose name is already taken by another record replaces it. Returns its
// index.
int AddURLProtocol(const TAddedProtocol* protocol);
// The protocol that serves `url` ("name:..."), else null.
const TAddedProtocol* FindAddedProtocol(const char* url);

// See the head of this file. Returns 0 with *pb null when the URL is not
// served here; 0 with *pb set when it was opened; a negative FFmpeg error
// when it is served here but cannot be opened (*pb stays null). Needs
// avformat loaded; without it nothing is served (0, *pb null).
int OpenAddedURL(const char* url, int flags, AVIOContext** pb);
// Flushes (for writing), closes and frees a context from OpenAddedURL and
// clears *pb. Null is fine; a context not opened here is left untouched and
// AVERROR(EINVAL) returned. Otherwise the protocol's close result.
int CloseAddedURL(AVIOContext** pb);

// Owning handle for a context from OpenAddedURL.
struct TAddedURLCloser {
    void operator()(AVIOContext* pb) const { CloseAddedURL(&pb); }
};
using TAddedURLPtr = std::unique_ptr<AVIOContext, TAddedURLCloser>;
