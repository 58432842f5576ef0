// A pool of reusable empty objects (packets or frames), so that the queues
// between pipeline threads do not allocate on every hand-over: at most 32,
// unless its owner reserves room for more (objpool_reserve), as a queue does
// that holds more objects than that at once.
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
    void** pool;          // room for pool_size objects
    uint32_t pool_count;  // number of pooled objects, 0 .. pool_size
    uint32_t pool_size;   // 32, or what objpool_reserve asked for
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

// Resets *obj and keeps it (or frees it when the pool is full); *obj becomes
// null. A null *obj does nothing.
void objpool_release(ObjPool* op, void** obj);

// Lets the pool keep up to `size` objects (it never shrinks). 0, or
// AVERROR(ENOMEM) with the pool as it was.
int objpool_reserve(ObjPool* op, uint32_t size);
