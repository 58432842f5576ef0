#include "platform/SlicePool.h"

#include <algorithm>
#include <utility>

namespace plat {

TSlicePool::TSlicePool(int AThreads) : FThreads(AThreads > 0 ? AThreads : DefaultThreads()) {}

TSlicePool::~TSlicePool() {
    {
        std::lock_guard<std::mutex> lk(FLock);
        FStop = true;
    }
    FWake.notify_all();
    for (std::thread& t : FWorkers)
        t.join();
}

int TSlicePool::DefaultThreads() {
    const unsigned n = std::thread::hardware_concurrency();
    return int(std::clamp(n, 1u, 8u));
}

void TSlicePool::Start() {
    FWorkers.reserve(size_t(FThreads - 1));
    for (int i = 1; i < FThreads; ++i)
        FWorkers.emplace_back([this] { Work(); });
}

void TSlicePool::TakeSlices(const std::function<void(int)>& AJob, int ACount) {
    for (int i = FNext.fetch_add(1, std::memory_order_relaxed); i < ACount;
         i = FNext.fetch_add(1, std::memory_order_relaxed)) {
        try {
            AJob(i);
        } catch (...) {
            // Kept for the caller, which rethrows it once every slice has
            // ended (the job is the caller's: it must outlive the slices).
            std::lock_guard<std::mutex> lk(FLock);
            if (!FError) FError = std::current_exception();
        }
        // The last slice done wakes the caller (the release orders the
        // slice's writes before the caller's reads).
        if (FLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> lk(FLock);
            FDone.notify_all();
        }
    }
}

void TSlicePool::Work() {
    uint64_t seen = 0;
    for (;;) {
        const std::function<void(int)>* job;
        int count;
        {
            std::unique_lock<std::mutex> lk(FLock);
            FWake.wait(lk, [&] { return FStop || FGeneration != seen; });
            if (FStop) return;
            seen = FGeneration;
            job = FJob;
            count = FCount;
            ++FActive;
        }
        if (job) TakeSlices(*job, count);
        {
            std::lock_guard<std::mutex> lk(FLock);
            --FActive;
        }
        FDone.notify_all();
    }
}

void TSlicePool::Run(int ACount, const std::function<void(int)>& AJob) {
    if (ACount <= 0) return;
    std::unique_lock<std::mutex> run(FRunLock, std::try_to_lock);
    if (ACount == 1 || FThreads < 2 || !run.owns_lock()) {
        for (int i = 0; i < ACount; ++i)
            AJob(i);
        return;
    }
    {
        std::unique_lock<std::mutex> lk(FLock);
        if (FWorkers.empty()) Start();
        // Workers still leaving the run before have taken their last slice
        // number; they must be out before the numbers start again.
        FDone.wait(lk, [&] { return FActive == 0; });
        FJob = &AJob;
        FCount = ACount;
        FNext.store(0, std::memory_order_relaxed);
        FLeft.store(ACount, std::memory_order_relaxed);
        ++FGeneration;
    }
    FWake.notify_all();
    TakeSlices(AJob, ACount);
    std::unique_lock<std::mutex> lk(FLock);
    FDone.wait(lk, [&] { return FLeft.load(std::memory_order_acquire) == 0; });
    // A worker that wakes after this finds no job of a run that has ended.
    FJob = nullptr;
    if (FError) {
        const std::exception_ptr e = std::exchange(FError, nullptr);
        lk.unlock();
        std::rethrow_exception(e);
    }
}

} // namespace plat
