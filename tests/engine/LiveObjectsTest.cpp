#include "engine/LiveObjects.h"

#include "platform/MainThread.h"
#include "tests/support/ThreadState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct TThing {
    TLiveEntry<TThing> Live{this};
    std::atomic<bool> Alive{true};
    ~TThing() {
        Live.Retire();
        Alive = false;
    }
};

struct TOther {
    TLiveEntry<TOther> Live{this};
};

TEST(LiveObjects, ParsesOnlyPlainDecimalIds) {
    struct Case {
        const char* text;
        TLiveIdParse result;
        uint64_t id;
    };
    const Case cases[] = {
        {"1", TLiveIdParse::lipOK, 1},
        {"123", TLiveIdParse::lipOK, 123},
        {"18446744073709551615", TLiveIdParse::lipOK, UINT64_MAX},
        {"18446744073709551616", TLiveIdParse::lipNotNumber, 0},
        {"99999999999999999999999", TLiveIdParse::lipNotNumber, 0},
        {"0", TLiveIdParse::lipZero, 0},
        {"000", TLiveIdParse::lipZero, 0},
        {"", TLiveIdParse::lipNotNumber, 0},
        {nullptr, TLiveIdParse::lipNotNumber, 0},
        {"-5", TLiveIdParse::lipNotNumber, 0},
        {"+5", TLiveIdParse::lipNotNumber, 0},
        {" 5", TLiveIdParse::lipNotNumber, 0},
        {"5 ", TLiveIdParse::lipNotNumber, 0},
        {"0x10", TLiveIdParse::lipNotNumber, 0},
        {"12a", TLiveIdParse::lipNotNumber, 0},
    };
    for (const Case& c : cases) {
        uint64_t id = 77;
        EXPECT_EQ(ParseLiveId(c.text, id), c.result) << (c.text ? c.text : "(null)");
        EXPECT_EQ(id, c.id) << (c.text ? c.text : "(null)");
    }
    EXPECT_EQ(LiveIdText(UINT64_MAX), "18446744073709551615");
}

TEST(LiveObjects, LookupNeedsALiveObjectOfTheRegisteredType) {
    size_t before = LiveCount();
    auto a = std::make_unique<TThing>();
    auto b = std::make_unique<TThing>();
    TOther other;
    EXPECT_NE(a->Live.Id(), 0u);
    EXPECT_GT(b->Live.Id(), a->Live.Id());
    EXPECT_EQ(LiveCount(), before + 3);

    uint64_t idA = a->Live.Id();
    {
        auto pin = TLivePin<TThing>::Acquire(idA);
        ASSERT_TRUE(pin);
        EXPECT_EQ(pin.Get(), a.get());
    }
    // Another type's id, an unknown id and 0 find nothing.
    EXPECT_FALSE(TLivePin<TThing>::Acquire(other.Live.Id()));
    EXPECT_FALSE(TLivePin<TOther>::Acquire(idA));
    EXPECT_FALSE(TLivePin<TThing>::Acquire(idA + 1000000));
    EXPECT_FALSE(TLivePin<TThing>::Acquire(0));
    EXPECT_TRUE(LiveExists(idA, typeid(TThing)));

    // A stale id stays stale: ids are never reused.
    a.reset();
    EXPECT_FALSE(TLivePin<TThing>::Acquire(idA));
    EXPECT_FALSE(LiveExists(idA, typeid(TThing)));
    TThing c;
    EXPECT_NE(c.Live.Id(), idA);
    EXPECT_EQ(LiveCount(), before + 3);
}

TEST(LiveObjects, PinsMoveAndReleaseOnce) {
    TThing t;
    uint64_t id = t.Live.Id();
    auto p1 = TLivePin<TThing>::Acquire(id);
    TLivePin<TThing> p2 = std::move(p1);
    EXPECT_FALSE(p1);
    EXPECT_TRUE(p2);
    p1 = std::move(p2);
    p1.Release();
    p1.Release();
    // Nothing pinned any more: retiring returns at once.
    t.Live.Retire();
    EXPECT_EQ(t.Live.Id(), 0u);
    t.Live.Retire();
}

// Retire waits for a pin held on another thread, and on the main thread it
// keeps serving hand-overs meanwhile: the pinned call below needs the main
// thread before it can let go.
TEST(LiveObjects, RetireWaitsForPinsAndServesTheMainThread) {
    auto t = std::make_unique<TThing>();
    uint64_t id = t->Live.Id();
    std::atomic<bool> pinned{false}, handedOver{false}, released{false};
    const int mainTid = testsupport::CurrentKernelThreadId();
    std::thread worker([&] {
        auto pin = TLivePin<TThing>::Acquire(id);
        ASSERT_TRUE(pin);
        pinned = true;
        // The hand-over below is asked for while the main thread waits in Retire.
        EXPECT_TRUE(testsupport::WaitUntilThreadSleeps(mainTid));
        EXPECT_TRUE(plat::Synchronize([&] { handedOver = true; }));
        EXPECT_TRUE(pin->Alive.load());
        released = true;
    });
    while (!pinned)
        std::this_thread::yield();
    t.reset(); // retires first and must wait for the worker
    EXPECT_TRUE(released.load());
    EXPECT_TRUE(handedOver.load());
    worker.join();
    EXPECT_FALSE(TLivePin<TThing>::Acquire(id));
}

// Many readers pin and use the object while the owner retires and frees it:
// no reader may see it freed while pinned (AddressSanitizer and
// ThreadSanitizer watch the same).
TEST(LiveObjects, ConcurrentReadersNeverSeeAFreedObject) {
    auto t = std::make_unique<TThing>();
    uint64_t id = t->Live.Id();
    std::atomic<int> hits{0}, misses{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                if (auto pin = TLivePin<TThing>::Acquire(id)) {
                    EXPECT_TRUE(pin->Alive.load());
                    ++hits;
                } else {
                    ++misses;
                }
            }
        });
    while (hits < 100)
        std::this_thread::yield();
    std::thread owner([&] { t.reset(); }); // retiring off the main thread waits plainly
    owner.join();
    while (misses < 100)
        std::this_thread::yield();
    stop = true;
    for (auto& r : readers)
        r.join();
    EXPECT_FALSE(LiveExists(id, typeid(TThing)));
}

} // namespace
