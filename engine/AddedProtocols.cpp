/*
 * Keeps a mutex-guarded list of protocol records and a map from each open I/O context to its URL
 * context. Opening looks the URL's name up in the list, runs the record's url_open and builds an
 * I/O context whose callbacks cast the opaque pointer back and forward to the record. Closing
 * finds the pair in the map, which is how it tells its own contexts from others. The lock covers
 * list and map accesses alone; the protocol callbacks run outside it.
 */
#include "engine/AddedProtocols.h"

#include "engine/FFEntryPoints.h"

#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kIOBufferSize = 32768;

struct TProtocolRegistry {
    std::mutex Lock;
    std::vector<const TAddedProtocol*> Protocols;
    // The contexts opened here and not closed yet, with their URL contexts.
    std::unordered_map<AVIOContext*, TAddedURLContext*> Open;
};

// Never destroyed: contexts may be closed from static destructors.
TProtocolRegistry& Registry() {
    static TProtocolRegistry* r = new TProtocolRegistry;
    return *r;
}

bool NameMatches(const TAddedProtocol* p, const char* url) {
    // Once n characters are equal, url has at least n of them, so url[n] is readable (at worst the
    // final zero). "ab" serves "ab:1" but not "abc:1".
    size_t n = std::strlen(p->Name);
    return n > 0 && std::strncmp(url, p->Name, n) == 0 && url[n] == ':';
}

int IORead(void* opaque, uint8_t* buf, int size) {
    auto* h = static_cast<TAddedURLContext*>(opaque);
    int r = h->Protocol->url_read(h, buf, size);
    // AVIO reads 0 as "no data from a packet protocol"; for us it is the end.
    return r == 0 ? AVERROR_EOF : r;
}

int IOWrite(void* opaque, uint8_t* buf, int size) {
    auto* h = static_cast<TAddedURLContext*>(opaque);
    return h->Protocol->url_write(h, buf, size);
}

int64_t IOSeek(void* opaque, int64_t pos, int whence) {
    auto* h = static_cast<TAddedURLContext*>(opaque);
    return h->Protocol->url_seek(h, pos, whence & ~AVSEEK_FORCE);
}

} // namespace

int AddURLProtocol(const TAddedProtocol* protocol) {
    TProtocolRegistry& r = Registry();
    std::lock_guard lock(r.Lock);
    for (size_t i = 0; i < r.Protocols.size(); ++i)
        if (r.Protocols[i] == protocol || std::strcmp(r.Protocols[i]->Name, protocol->Name) == 0) {
            // Replacing in place keeps the index that the earlier registration returned.
            r.Protocols[i] = protocol;
            return static_cast<int>(i);
        }
    r.Protocols.push_back(protocol);
    return static_cast<int>(r.Protocols.size() - 1);
}

const TAddedProtocol* FindAddedProtocol(const char* url) {
    if (!url) return nullptr;
    TProtocolRegistry& r = Registry();
    std::lock_guard lock(r.Lock);
    for (const TAddedProtocol* p : r.Protocols)
        if (NameMatches(p, url)) return p;
    return nullptr;
}

int OpenAddedURL(const char* url, int flags, AVIOContext** pb) {
    *pb = nullptr;
    const TAddedProtocol* p = FindAddedProtocol(url);
    if (!p || !ff::avio_alloc_context) return 0;
    bool writing = (flags & AVIO_FLAG_WRITE) != 0;
    if ((writing && !p->url_write) || (!writing && !p->url_read)) return AVERROR(ENOSYS);

    auto h = std::make_unique<TAddedURLContext>();
    h->Protocol = p;
    h->FileName = url;
    h->Flags = flags;
    int ret = p->url_open(h.get(), url, flags);
    if (ret < 0) return ret;

    auto* buffer = static_cast<unsigned char*>(ff::av_malloc(kIOBufferSize));
    AVIOContext* io =
        buffer ? ff::avio_alloc_context(buffer, kIOBufferSize, writing ? 1 : 0, h.get(), writing ? nullptr : IORead,
                                        writing ? IOWrite : nullptr, p->url_seek ? IOSeek : nullptr)
               : nullptr;
    if (!io) {
        // buffer is null here when its own allocation failed; av_free accepts that. The unique_ptr
        // frees h after url_close.
        ff::av_free(buffer);
        p->url_close(h.get());
        return AVERROR(ENOMEM);
    }
    TProtocolRegistry& r = Registry();
    {
        std::lock_guard lock(r.Lock);
        // The map entry takes over ownership of h; CloseAddedURL deletes it.
        r.Open.emplace(io, h.release());
    }
    *pb = io;
    return 0;
}

int CloseAddedURL(AVIOContext** pb) {
    if (!pb || !*pb) return 0;
    TAddedURLContext* h = nullptr;
    TProtocolRegistry& r = Registry();
    {
        std::lock_guard lock(r.Lock);
        auto it = r.Open.find(*pb);
        if (it == r.Open.end()) return AVERROR(EINVAL);
        h = it->second;
        // Taken out under the lock, so a second close of the same context gets EINVAL.
        r.Open.erase(it);
    }
    AVIOContext* io = *pb;
    *pb = nullptr;
    // Must come before url_close: flushing calls IOWrite, which still needs h and its protocol. A
    // write error outranks the close result.
    if (io->write_flag) ff::avio_flush(io);
    int ioError = io->error;
    int ret = h->Protocol->url_close(h);
    ff::av_freep(&io->buffer); // FFmpeg may have replaced the buffer we gave it
    ff::avio_context_free(&io);
    delete h;
    return ioError < 0 ? ioError : ret;
}
