// A small pool of worker threads for work cut into slices (bands of a
// picture's rows, one channel each, ...): Run(n, job) calls job(0) .. job(n -
// 1) on the workers and the calling thread and returns when every slice is
// done.
//
// Threads: the workers start at the first Run that has more than one slice
// and are joined when the pool is destroyed; none is detached. One Run at a
// time uses the workers: a Run called while another is running (from another
// thread) does its slices on its own thread, one after another, with the
// same results. A job must not call Run on the same pool. A slice that
// throws does not stop the others: Run rethrows the first exception once
// every slice has ended.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace plat {

class TSlicePool {
public:
    // AThreads: the slices done at once (workers + the calling thread);
    // 0 takes DefaultThreads().
    explicit TSlicePool(int AThreads = 0);
    ~TSlicePool();
    TSlicePool(const TSlicePool&) = delete;
    TSlicePool& operator=(const TSlicePool&) = delete;

    // The number of slices done at once: what a caller cuts its work into.
    int Threads() const { return FThreads; }
    // The processor count limited to 1 .. 8.
    static int DefaultThreads();

    void Run(int ACount, const std::function<void(int)>& AJob);

private:
    void Start();
    void Work();
    // Takes slices of the current run until none is left.
    void TakeSlices(const std::function<void(int)>& AJob, int ACount);

    const int FThreads;
    std::mutex FRunLock; // held by the Run that uses the workers
    std::mutex FLock;
    std::condition_variable FWake, FDone;
    const std::function<void(int)>* FJob = nullptr; // guarded by FLock
    std::exception_ptr FError;                      // a slice's exception; guarded by FLock
    int FCount = 0;                                 // guarded by FLock
    uint64_t FGeneration = 0;                       // guarded by FLock
    int FActive = 0;                                // workers in a run; guarded by FLock
    bool FStop = false;                             // guarded by FLock
    std::atomic<int> FNext{0}, FLeft{0};            // the slices not taken, not finished
    std::vector<std::thread> FWorkers;
};

} // namespace plat
