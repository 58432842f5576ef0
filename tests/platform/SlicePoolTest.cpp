#include "platform/SlicePool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace plat;

// Every slice of every run is done once, its writes (plain, not atomic)
// seen by the caller when Run returns, over runs of many sizes in a row (the
// workers go from one run to the next, some of them late).
TEST(SlicePool, EachSliceOnceAndItsWritesSeenAfterRun) {
    for (int threads : {1, 2, 3, 8}) {
        TSlicePool pool(threads);
        EXPECT_EQ(pool.Threads(), threads);
        std::vector<int> done;
        for (int run = 0; run < 300; ++run) {
            const int count = run % 17; // 0 .. 16, fewer and more than the threads
            done.assign(size_t(count), 0);
            pool.Run(count, [&](int i) { done[size_t(i)] += i + 1; });
            for (int i = 0; i < count; ++i)
                ASSERT_EQ(done[size_t(i)], i + 1) << "threads " << threads << " run " << run << " slice " << i;
        }
    }
}

// Runs from two threads at once on one pool: the one that finds the
// workers busy does its slices itself; both get every slice once.
TEST(SlicePool, RunsFromTwoThreadsAtOnce) {
    TSlicePool pool(4);
    std::atomic<int> bad{0};
    const auto caller = [&](int seed) {
        std::vector<int> done;
        for (int run = 0; run < 200; ++run) {
            const int count = 1 + (run + seed) % 9;
            done.assign(size_t(count), 0);
            pool.Run(count, [&](int i) { ++done[size_t(i)]; });
            for (int v : done)
                if (v != 1) ++bad;
        }
    };
    std::thread other(caller, 5);
    caller(0);
    other.join();
    EXPECT_EQ(bad.load(), 0);
}

// A pool that never ran, and one destroyed right after a run, end without
// waiting for anything.
TEST(SlicePool, EndsWithAndWithoutRuns) {
    { TSlicePool idle(6); }
    std::atomic<int> sum{0};
    {
        TSlicePool pool(6);
        pool.Run(12, [&](int i) { sum += i; });
    }
    EXPECT_EQ(sum.load(), 66);
    EXPECT_GE(TSlicePool::DefaultThreads(), 1);
    EXPECT_LE(TSlicePool::DefaultThreads(), 8);
}

// A slice that throws (an allocation that fails in a job): the other slices
// still run, Run rethrows it to its caller only when none is left running
// (the job and what it writes belong to the caller), and the pool works on.
TEST(SlicePool, AThrowingSliceReachesTheCallerAfterTheOthers) {
    TSlicePool pool(4);
    for (int run = 0; run < 50; ++run) {
        std::vector<std::atomic<int>> done(16);
        EXPECT_THROW(pool.Run(16,
                              [&](int i) {
                                  if (i == run % 16) throw std::runtime_error("slice failed");
                                  ++done[size_t(i)];
                              }),
                     std::runtime_error);
        for (int i = 0; i < 16; ++i)
            ASSERT_EQ(done[size_t(i)].load(), i == run % 16 ? 0 : 1) << "run " << run << " slice " << i;
    }
    std::atomic<int> sum{0};
    pool.Run(8, [&](int i) { sum += i; });
    EXPECT_EQ(sum.load(), 28);
}
