// A pool of at most 32 reusable empty objects (packets or frames), so that the
// queues between pipeline threads do not allocate on every hand-over.
//
// The pool has no lock of its own: it is used only under the lock of the
// queue (thread queue or sync queue) that owns it.
#pragma once

#include <cstdint>

using ObjPoolCBAlloc = void* (*)();
using ObjPoolCBReset = void (*)(void* obj);
using ObjPoolCBFree = void (*)(void** obj);

constexpr unsigned kObjPoolSize = 32;

struct ObjPool {
    void* pool[kObjPoolSize];
    uint32_t pool_count;  // number of pooled objects, 0 .. 32
    ObjPoolCBAlloc alloc; // -> new object or null
    ObjPoolCBReset reset; // empties an object for reuse
    ObjPoolCBFree free;   // frees an object and clears the pointer
};

// A new empty pool, or null when out of memory.
ObjPool* objpool_alloc(ObjPoolCBAlloc cb_alloc, ObjPoolCBReset cb_reset, ObjPoolCBFree cb_free);
// Pools of packets (av_packet_alloc / av_packet_unref / av_packet_free) and
// of frames (av_frame_alloc / av_frame_unref / av_frame_free).
ObjPool* objpool_alloc_packets();
ObjPool* objpool_alloc_frames();

// Frees every pooled object (in slot order) and the pool; *op becomes null.
// A null *op does nothing.
void objpool_free(ObjPool** op);

// Hands out the last pooled object, or a new one. 0, or AVERROR(ENOMEM) when
// a new object cannot be allocated (*obj is then null).
int objpool_get(ObjPool* op, void** obj);

// Resets *obj and keeps it (or frees it when 32 are pooled already); *obj
// becomes null. A null *obj does nothing.
void objpool_release(ObjPool* op, void** obj);
