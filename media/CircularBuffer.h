// A thread-safe, growing byte ring between one writer and one reader, with
// optional blocking on both sides. The engine's encoder threads write the sound
// of a running conversion into it; the wave player's refill thread reads it.
//
// One byte of the storage always stays unused: a ring of capacity C holds at
// most C - 1 bytes. A ring without storage (capacity 0) is empty and full at
// once; a write into it grows it.
//
// Life time: the owner must make sure that no thread is inside Read, Write or
// Discard when it destroys the ring. The destructor terminates the ring (which
// wakes every waiter) and then waits until the woken waiters have left.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class TCircularBuffer {
public:
    static constexpr int64_t kDefaultCapacity = 1048576;
    static constexpr int64_t kCapacityGranule = 8192;
    static constexpr int64_t kDefaultAutoGrowMax = 16777216;

    TCircularBuffer() : TCircularBuffer(kDefaultCapacity) {}
    explicit TCircularBuffer(int64_t ACapacity);
    ~TCircularBuffer();
    TCircularBuffer(const TCircularBuffer&) = delete;
    TCircularBuffer& operator=(const TCircularBuffer&) = delete;

    // Capacity := NewCapacity, then Reset.
    void InitBuffer(int64_t NewCapacity);
    // Terminate, then release the storage (capacity 0).
    void FreeBuffer();

    // Head, tail and counters to 0, EndOfWriting and Terminated off; wakes
    // writers waiting for space.
    void Reset();
    // The writer has finished: readers get the rest, then -1.
    void EndWriting();
    // Shuts the ring down: every waiting and later Read, Write and Discard
    // returns -1 until Reset.
    void Terminate();

    bool IsEmpty();
    bool IsFull();
    int64_t DataSize();
    int64_t SpaceSize();

    // Writes all Count bytes or nothing. Result: Count; 0 when the ring is
    // full, cannot grow and WaitForSpace is off; -1 when terminated (also while
    // waiting), for a negative Count, or when the storage cannot grow.
    int Write(const void* Buffer, int Count);
    // Reads up to Count bytes. Result: the bytes read; 0 when the ring is empty
    // and WaitForData is off; -1 when terminated, or when it is empty after
    // EndWriting, or for a negative Count.
    int Read(void* Buffer, int Count);
    // Drops up to Count bytes (ReadCount unchanged). -1 when terminated.
    int Discard(int Count);

    int64_t Capacity();
    // Resizes the storage (rounded up to a multiple of 8192). Growing keeps
    // the data in order; shrinking keeps no guarantee about it. A negative
    // value raises plat::Exception.
    void SetCapacity(int64_t NewCapacity);

    int64_t WriteCount();
    int64_t ReadCount();
    bool EndOfWriting();
    bool Terminated();

    bool AutoGrow();
    void SetAutoGrow(bool v);
    int64_t AutoGrowMax();
    void SetAutoGrowMax(int64_t v);
    bool WaitForData();
    void SetWaitForData(bool v);
    bool WaitForSpace();
    void SetWaitForSpace(bool v);

private:
    // One setting or counter, read or written under the ring's lock.
    template <class T> T ReadLocked(const T& field) {
        std::lock_guard<std::mutex> lk(FLock);
        return field;
    }
    template <class T> void WriteLocked(T& field, T value) {
        std::lock_guard<std::mutex> lk(FLock);
        field = value;
    }

    int64_t DataSizeLocked() const;
    int64_t SpaceSizeLocked() const;
    void ReallocateLocked(int64_t n);
    void GrowLocked(int64_t count, int64_t space);
    void TerminateLocked();

    uint8_t* FMemory = nullptr;
    int64_t FCapacity = 0;
    int64_t FHead = 0;
    int64_t FTail = 0;
    int64_t FWriteCount = 0;
    int64_t FReadCount = 0;
    std::mutex FLock;
    // Signalled when data arrives, writing ends or the ring is terminated.
    std::condition_variable FDataEvent;
    // Signalled when space is freed, on reset and on terminate.
    std::condition_variable FSpaceEvent;
    // Signalled when a waiter leaves its wait (the destructor waits for them).
    std::condition_variable FWaiterLeft;
    int FWaiters = 0;
    bool FAutoGrow = true;
    int64_t FAutoGrowMax = kDefaultAutoGrowMax;
    bool FWaitForData = true;
    bool FWaitForSpace = true;
    bool FEndOfWriting = false;
    bool FTerminated = false;
};
