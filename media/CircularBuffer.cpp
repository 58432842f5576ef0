/*
 * Moves bytes from a writer to a reader through one block of memory whose head and tail run round
 * it. Write and Read take the lock, wait in a loop until they can go on, copy in at most two
 * pieces and then wake the other side after unlocking. Methods ending in Locked expect the caller
 * to hold FLock. Growing happens inside Write and must unwrap the data, because the wrap point
 * moves with the capacity.
 */
#include "media/CircularBuffer.h"

#include "platform/Exceptions.h"
#include "platform/Format.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

TCircularBuffer::TCircularBuffer(int64_t ACapacity) {
    InitBuffer(ACapacity);
}

TCircularBuffer::~TCircularBuffer() {
    std::unique_lock<std::mutex> lk(FLock);
    TerminateLocked();
    // Woken waiters still have to re-take the lock and leave their waits
    // before the condition variables may go.
    FWaiterLeft.wait(lk, [this] { return FWaiters == 0; });
    std::free(FMemory);
    FMemory = nullptr;
    FCapacity = 0;
}

void TCircularBuffer::InitBuffer(int64_t NewCapacity) {
    SetCapacity(NewCapacity);
    Reset();
}

void TCircularBuffer::FreeBuffer() {
    Terminate();
    SetCapacity(0);
}

void TCircularBuffer::Reset() {
    {
        std::lock_guard<std::mutex> lk(FLock);
        // The storage and its capacity stay; just the marks and counters start again.
        FHead = FTail = 0;
        FWriteCount = FReadCount = 0;
        FEndOfWriting = false;
        FTerminated = false;
    }
    FSpaceEvent.notify_all();
}

void TCircularBuffer::EndWriting() {
    {
        std::lock_guard<std::mutex> lk(FLock);
        FEndOfWriting = true;
    }
    FDataEvent.notify_all();
}

void TCircularBuffer::TerminateLocked() {
    FTerminated = true;
    FDataEvent.notify_all();
    FSpaceEvent.notify_all();
}

void TCircularBuffer::Terminate() {
    std::lock_guard<std::mutex> lk(FLock);
    TerminateLocked();
}

int64_t TCircularBuffer::DataSizeLocked() const {
    if (FCapacity <= 0) return 0;
    // Example with capacity 8192, head 8000 and tail 100: (8192 + 100 - 8000) % 8192 = 292 bytes
    // of data. The free space comes out as 7899, and the two add up to capacity - 1.
    return (FCapacity + FTail - FHead) % FCapacity;
}

int64_t TCircularBuffer::SpaceSizeLocked() const {
    if (FCapacity <= 0) return 0;
    return (FCapacity + FHead - FTail - 1) % FCapacity;
}

bool TCircularBuffer::IsEmpty() {
    std::lock_guard<std::mutex> lk(FLock);
    return FCapacity <= 0 || FHead == FTail;
}

bool TCircularBuffer::IsFull() {
    std::lock_guard<std::mutex> lk(FLock);
    return FCapacity <= 0 || (FTail + 1) % FCapacity == FHead;
}

int64_t TCircularBuffer::DataSize() {
    std::lock_guard<std::mutex> lk(FLock);
    return DataSizeLocked();
}

int64_t TCircularBuffer::SpaceSize() {
    std::lock_guard<std::mutex> lk(FLock);
    return SpaceSizeLocked();
}

void TCircularBuffer::ReallocateLocked(int64_t n) {
    if (n < 0) throw plat::Exception(plat::FormatC("Invalid ring capacity %lld", static_cast<long long>(n)));
    // Rounds up to whole granules: 10000 becomes 2 * 8192 = 16384. The rounding comes before the
    // comparison, so a request within the present size changes nothing.
    if (n > 0) n = (n + kCapacityGranule - 1) / kCapacityGranule * kCapacityGranule;
    if (n == FCapacity) return;
    if (n == 0) {
        std::free(FMemory);
        FMemory = nullptr;
        FCapacity = 0;
        FHead = FTail = 0;
        return;
    }
    int64_t old = FCapacity;
    if (!FMemory) {
        FMemory = static_cast<uint8_t*>(std::malloc(size_t(n)));
        if (!FMemory) throw std::bad_alloc();
        FHead = FTail = 0;
    } else {
        auto* p = static_cast<uint8_t*>(std::realloc(FMemory, size_t(n)));
        if (!p) throw std::bad_alloc();
        FMemory = p;
        if (n > old && FHead > FTail) {
            // The data wraps: make it contiguous again behind the old end.
            int64_t grow = n - old;
            if (FTail == 0) {
                // With the tail at 0 the data ends exactly at the old end, so no byte moves; the
                // tail just names that place in the larger ring.
                FTail = old;
            } else if (FTail < grow) {
                std::memcpy(FMemory + old, FMemory, size_t(FTail));
                FTail += old;
            } else {
                std::memcpy(FMemory + old, FMemory, size_t(grow));
                // The wrapped part is longer than the new room. With old 24576, new 32768 and tail
                // 10000, the first 8192 bytes go behind the old end, the other 1808 slide to the
                // front and the tail becomes 1808.
                std::memmove(FMemory, FMemory + grow, size_t(FTail - grow));
                FTail -= grow;
            }
        }
    }
    FCapacity = n;
    FHead = std::min(FHead, n - 1);
    FTail = std::min(FTail, n - 1);
}

// Adds growing steps until a single step exceeds the shortfall count - space. From 1048576 with
// nothing free and 4096 bytes to write, one step of a quarter is enough and gives 1310720.
void TCircularBuffer::GrowLocked(int64_t count, int64_t space) {
    int64_t cap = FCapacity;
    int64_t step;
    do {
        step = cap > 64 ? cap / 4 : (cap > 8 ? 16 : 4);
        cap += step;
    } while (step <= count - space);
    ReallocateLocked(cap);
}

int64_t TCircularBuffer::Capacity() {
    std::lock_guard<std::mutex> lk(FLock);
    return FCapacity;
}

void TCircularBuffer::SetCapacity(int64_t NewCapacity) {
    {
        std::lock_guard<std::mutex> lk(FLock);
        ReallocateLocked(NewCapacity);
    }
    FSpaceEvent.notify_all();
}

int TCircularBuffer::Write(const void* Buffer, int Count) {
    if (Count < 0) return -1;
    std::unique_lock<std::mutex> lk(FLock);
    for (;;) {
        if (FTerminated) return -1;
        int64_t space = SpaceSizeLocked();
        if (Count <= space) break;
        // A block that would not fit even into an empty ring (capacity <= Count) grows the storage
        // whatever the settings say; waiting for it could not end.
        if ((FAutoGrow && FCapacity < FAutoGrowMax) || FCapacity <= Count) {
            try {
                GrowLocked(Count, space);
            } catch (const std::bad_alloc&) {
                return -1;
            }
            continue;
        }
        if (!FWaitForSpace) return 0;
        ++FWaiters;
        FSpaceEvent.wait(lk);
        --FWaiters;
        // The destructor may be waiting for the count to reach zero before the condition variables
        // go.
        if (FWaiters == 0) FWaiterLeft.notify_all();
    }
    if (Count == 0) return 0;
    // The first piece runs up to the end of the storage, the second starts at offset 0.
    int64_t first = std::min<int64_t>(Count, FCapacity - FTail);
    const auto* src = static_cast<const uint8_t*>(Buffer);
    std::memcpy(FMemory + FTail, src, size_t(first));
    if (first < Count) std::memcpy(FMemory, src + first, size_t(Count - first));
    FTail = (FTail + Count) % FCapacity;
    FWriteCount += Count;
    lk.unlock();
    FDataEvent.notify_all();
    return Count;
}

int TCircularBuffer::Read(void* Buffer, int Count) {
    if (Count < 0) return -1;
    std::unique_lock<std::mutex> lk(FLock);
    for (;;) {
        if (FTerminated) return -1;
        // Data is looked for before the end mark, so the reader gets the rest of the bytes after
        // EndWriting and -1 after that.
        if (DataSizeLocked() > 0) break;
        if (FEndOfWriting) return -1;
        if (!FWaitForData) return 0;
        ++FWaiters;
        FDataEvent.wait(lk);
        --FWaiters;
        if (FWaiters == 0) FWaiterLeft.notify_all();
    }
    int64_t n = std::min<int64_t>(Count, DataSizeLocked());
    if (n == 0) return 0;
    int64_t first = std::min<int64_t>(n, FCapacity - FHead);
    auto* dst = static_cast<uint8_t*>(Buffer);
    std::memcpy(dst, FMemory + FHead, size_t(first));
    if (first < n) std::memcpy(dst + first, FMemory, size_t(n - first));
    FHead = (FHead + n) % FCapacity;
    FReadCount += n;
    lk.unlock();
    FSpaceEvent.notify_all();
    return int(n);
}

int TCircularBuffer::Discard(int Count) {
    if (Count < 0) return -1;
    std::unique_lock<std::mutex> lk(FLock);
    if (FTerminated) return -1;
    int64_t n = std::min<int64_t>(Count, DataSizeLocked());
    // n is 0 for a ring without storage, which keeps the modulo from dividing by zero.
    if (n > 0) FHead = (FHead + n) % FCapacity;
    lk.unlock();
    FSpaceEvent.notify_all();
    return int(n);
}

int64_t TCircularBuffer::WriteCount() {
    return ReadLocked(FWriteCount);
}
int64_t TCircularBuffer::ReadCount() {
    return ReadLocked(FReadCount);
}
bool TCircularBuffer::EndOfWriting() {
    return ReadLocked(FEndOfWriting);
}
bool TCircularBuffer::Terminated() {
    return ReadLocked(FTerminated);
}
bool TCircularBuffer::AutoGrow() {
    return ReadLocked(FAutoGrow);
}
int64_t TCircularBuffer::AutoGrowMax() {
    return ReadLocked(FAutoGrowMax);
}
bool TCircularBuffer::WaitForData() {
    return ReadLocked(FWaitForData);
}
bool TCircularBuffer::WaitForSpace() {
    return ReadLocked(FWaitForSpace);
}
void TCircularBuffer::SetAutoGrow(bool v) {
    WriteLocked(FAutoGrow, v);
}
void TCircularBuffer::SetAutoGrowMax(int64_t v) {
    WriteLocked(FAutoGrowMax, v);
}
void TCircularBuffer::SetWaitForData(bool v) {
    WriteLocked(FWaitForData, v);
}
void TCircularBuffer::SetWaitForSpace(bool v) {
    WriteLocked(FWaitForSpace, v);
}
