#include "engine/w32pthreads.h"

#include "platform/MainThread.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

extern "C" {
#include <libavutil/error.h>
}

namespace {

void* add_one(void* arg) {
    return reinterpret_cast<void*>(reinterpret_cast<intptr_t>(arg) + 1);
}

TEST(W32PThreads, JoinHandsBackTheResultAndTheRecordCanBeReused) {
    w32::pthread_t t;
    for (intptr_t i = 0; i < 3; i++) {
        ASSERT_EQ(w32::pthread_create(&t, nullptr, add_one, reinterpret_cast<void*>(i * 10)), 0);
        void* ret = nullptr;
        ASSERT_EQ(w32::pthread_join(t, &ret), 0);
        EXPECT_EQ(reinterpret_cast<intptr_t>(ret), i * 10 + 1);
        EXPECT_FALSE(t.handle);
    }
    // A join without a place for the result works as well.
    ASSERT_EQ(w32::pthread_create(&t, nullptr, add_one, nullptr), 0);
    EXPECT_EQ(w32::pthread_join(t, nullptr), 0);
}

TEST(W32PThreads, FailedJoinsReturnTheirCodes) {
    w32::pthread_t never_started;
    EXPECT_EQ(w32::pthread_join(never_started, nullptr), AVERROR(EINVAL));

    // A thread that joins itself gets EDEADLK (-35 on Linux, not Windows' -36).
    struct Self {
        w32::pthread_t t;
        std::atomic<bool> go{false};
        std::atomic<int> join_result{1};
    } self;
    ASSERT_EQ(w32::pthread_create(
                  &self.t, nullptr,
                  [](void* arg) -> void* {
                      Self* s = static_cast<Self*>(arg);
                      // The record is complete once pthread_create has returned.
                      while (!s->go.load())
                          plat::Sleep(1);
                      s->join_result.store(w32::pthread_join(s->t, nullptr));
                      return nullptr;
                  },
                  &self),
              0);
    self.go.store(true);
    ASSERT_EQ(w32::pthread_join(self.t, nullptr), 0);
    EXPECT_EQ(self.join_result.load(), AVERROR(EDEADLK));
}

TEST(W32PThreads, JoinOnTheMainThreadKeepsMainThreadCallsRunning) {
    ASSERT_TRUE(plat::IsMainThread());
    std::atomic<bool> ran{false};
    w32::pthread_t t;
    ASSERT_EQ(w32::pthread_create(
                  &t, nullptr,
                  [](void* arg) -> void* {
                      auto* flag = static_cast<std::atomic<bool>*>(arg);
                      // A node thread handing an event to the main thread while
                      // the main thread joins it must not deadlock.
                      const bool done = plat::Synchronize([flag] { flag->store(true); });
                      return reinterpret_cast<void*>(static_cast<intptr_t>(done));
                  },
                  &ran),
              0);
    void* ret = nullptr;
    ASSERT_EQ(w32::pthread_join(t, &ret), 0);
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(reinterpret_cast<intptr_t>(ret), 1);
}

} // namespace
