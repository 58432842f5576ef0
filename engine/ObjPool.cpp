/*
 * Keeps emptied objects in an array used as a stack: objpool_release pushes at pool_count and
 * objpool_get pops from there, so the object released last goes out first. What an object is stays
 * with three callbacks, and the adapters at the end fit FFmpeg's packet and frame calls to their
 * void pointer signatures.
 */
#include "engine/ObjPool.h"

#include "engine/FFEntryPoints.h"

#include <algorithm>
#include <new>

ObjPool* objpool_alloc(ObjPoolCBAlloc cb_alloc, ObjPoolCBReset cb_reset, ObjPoolCBFree cb_free) {
    ObjPool* op = new (std::nothrow) ObjPool{};
    if (!op) return nullptr;
    // The trailing () zeroes the slots; the nothrow form turns a failed allocation into null, so
    // the struct can be freed before returning.
    op->pool = new (std::nothrow) void*[kObjPoolSize]();
    if (!op->pool) {
        delete op;
        return nullptr;
    }
    op->pool_size = kObjPoolSize;
    op->alloc = cb_alloc;
    op->reset = cb_reset;
    op->free = cb_free;
    return op;
}

void objpool_free(ObjPool** pop) {
    if (!pop || !*pop) return;
    ObjPool* op = *pop;
    for (uint32_t i = 0; i < op->pool_count; i++)
        op->free(&op->pool[i]);
    delete[] op->pool;
    delete op;
    *pop = nullptr;
}

int objpool_get(ObjPool* op, void** obj) {
    if (op->pool_count) {
        *obj = op->pool[--op->pool_count];
        op->pool[op->pool_count] = nullptr;
    } else {
        *obj = op->alloc();
    }
    return *obj ? 0 : AVERROR(ENOMEM);
}

void objpool_release(ObjPool* op, void** obj) {
    if (!*obj) return;
    op->reset(*obj);
    if (op->pool_count < op->pool_size)
        op->pool[op->pool_count++] = *obj;
    else
        op->free(obj);
    *obj = nullptr;
}

int objpool_reserve(ObjPool* op, uint32_t size) {
    if (size <= op->pool_size) return 0;
    void** pool = new (std::nothrow) void*[size]();
    if (!pool) return AVERROR(ENOMEM);
    // Only the first pool_count slots hold objects, so only they are copied.
    std::copy(op->pool, op->pool + op->pool_count, pool);
    delete[] op->pool;
    op->pool = pool;
    op->pool_size = size;
    return 0;
}

namespace {

void* pkt_alloc() {
    return ff::av_packet_alloc();
}
void pkt_reset(void* obj) {
    ff::av_packet_unref(static_cast<AVPacket*>(obj));
}
void pkt_free(void** obj) {
    // av_packet_free wants an AVPacket**, so a typed local takes the pointer and the caller's slot
    // is cleared by hand.
    AVPacket* pkt = static_cast<AVPacket*>(*obj);
    ff::av_packet_free(&pkt);
    *obj = nullptr;
}

void* frame_alloc() {
    return ff::av_frame_alloc();
}
void frame_reset(void* obj) {
    ff::av_frame_unref(static_cast<AVFrame*>(obj));
}
void frame_free(void** obj) {
    AVFrame* frame = static_cast<AVFrame*>(*obj);
    ff::av_frame_free(&frame);
    *obj = nullptr;
}

} // namespace

ObjPool* objpool_alloc_packets() {
    return objpool_alloc(pkt_alloc, pkt_reset, pkt_free);
}

ObjPool* objpool_alloc_frames() {
    return objpool_alloc(frame_alloc, frame_reset, frame_free);
}
