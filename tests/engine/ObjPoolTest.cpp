/*
 * Tests the object pool through callbacks that count allocations, resets and frees, then through
 * its ready-made packet and frame pools. Getting an object takes the last pooled one or allocates
 * a new one; releasing resets it and pools it, or frees it when 32 are already held. The counters
 * are global because the callbacks take no context, so SetUp clears them before it creates the
 * pool.
 */
#include "engine/ObjPool.h"

#include "engine/FFEntryPoints.h"
#include "engine/FFLoad.h"
#include "tests/support/FFTestEnv.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Objects are plain ints; the callbacks count what happens to them.
struct Counters {
    int allocs = 0, resets = 0, frees = 0;
    bool fail_alloc = false;
    // Keeps the addresses in the order of freeing. They serve for comparison only, as the objects
    // are already deleted.
    std::vector<int*> freed;
};
Counters g;

void* count_alloc() {
    if (g.fail_alloc) return nullptr;
    g.allocs++;
    return new int(g.allocs);
}
void count_reset(void* obj) {
    g.resets++;
    *static_cast<int*>(obj) = 0;
}
void count_free(void** obj) {
    g.frees++;
    g.freed.push_back(static_cast<int*>(*obj));
    delete static_cast<int*>(*obj);
    *obj = nullptr;
}

class ObjPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        g = Counters{};
        op = objpool_alloc(count_alloc, count_reset, count_free);
        ASSERT_NE(op, nullptr);
    }
    void TearDown() override {
        // The pool may already be gone when a test has freed it itself, so objpool_free must
        // accept a reference to a null pool.
        objpool_free(&op);
        EXPECT_EQ(op, nullptr);
    }
    ObjPool* op = nullptr;
};

TEST_F(ObjPoolTest, ReleasedObjectsAreResetAndHandedOutLastInFirstOut) {
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(objpool_get(op, &a), 0);
    ASSERT_EQ(objpool_get(op, &b), 0);
    EXPECT_EQ(g.allocs, 2);

    // Releasing sets the caller's pointer to null, so the addresses are kept for the comparison
    // below.
    void* a_keep = a;
    void* b_keep = b;
    objpool_release(op, &a);
    objpool_release(op, &b);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(g.resets, 2);

    void* c = nullptr;
    ASSERT_EQ(objpool_get(op, &c), 0);
    EXPECT_EQ(c, b_keep); // the last one pooled
    ASSERT_EQ(objpool_get(op, &a), 0);
    EXPECT_EQ(a, a_keep);
    EXPECT_EQ(g.allocs, 2); // nothing new allocated
    objpool_release(op, &a);
    objpool_release(op, &c);

    void* none = nullptr;
    objpool_release(op, &none); // a null reference does nothing
    // Two releases at first and two after reuse make 4; the null release adds none.
    EXPECT_EQ(g.resets, 4);
}

TEST_F(ObjPoolTest, The33rdReleasedObjectIsFreedAndFreeingTheRestGoesInSlotOrder) {
    std::vector<void*> objs(33);
    for (void*& o : objs)
        ASSERT_EQ(objpool_get(op, &o), 0);
    std::vector<void*> keep = objs;
    for (void*& o : objs)
        objpool_release(op, &o);
    EXPECT_EQ(g.frees, 1);
    EXPECT_EQ(g.freed[0], keep[32]);
    EXPECT_EQ(op->pool_count, 32u);

    objpool_free(&op);
    ASSERT_EQ(g.frees, 33);
    // Slot 0 of the list is the 33rd object, freed at once on release, so pooled object i is found
    // at i + 1.
    for (int i = 0; i < 32; i++)
        EXPECT_EQ(g.freed[i + 1], keep[i]);
}

TEST_F(ObjPoolTest, AFailedAllocationGivesENOMEM) {
    g.fail_alloc = true;
    // Starts non-null to show that a failed get clears the caller's pointer.
    void* o = reinterpret_cast<void*>(1);
    EXPECT_EQ(objpool_get(op, &o), AVERROR(ENOMEM));
    EXPECT_EQ(o, nullptr);
}

TEST(ObjPoolKinds, PooledPacketsAndFramesComeBackEmpty) {
    ASSERT_TRUE(testsupport::LoadFFmpeg()) << FFLoader().LastErrMsg();

    ObjPool* pkts = objpool_alloc_packets();
    ASSERT_NE(pkts, nullptr);
    void* obj = nullptr;
    ASSERT_EQ(objpool_get(pkts, &obj), 0);
    AVPacket* pkt = static_cast<AVPacket*>(obj);
    ASSERT_EQ(ff::av_new_packet(pkt, 100), 0);
    pkt->pts = 5;
    objpool_release(pkts, &obj);
    ASSERT_EQ(objpool_get(pkts, &obj), 0);
    // The same packet must come back, or the checks for empty fields would prove nothing about the
    // reset.
    EXPECT_EQ(obj, pkt);
    EXPECT_EQ(pkt->buf, nullptr);
    EXPECT_EQ(pkt->size, 0);
    EXPECT_EQ(pkt->pts, AV_NOPTS_VALUE);
    objpool_release(pkts, &obj);
    objpool_free(&pkts);

    ObjPool* frames = objpool_alloc_frames();
    ASSERT_NE(frames, nullptr);
    ASSERT_EQ(objpool_get(frames, &obj), 0);
    AVFrame* f = static_cast<AVFrame*>(obj);
    f->format = AV_PIX_FMT_GRAY8;
    f->width = f->height = 8;
    ASSERT_EQ(ff::av_frame_get_buffer(f, 0), 0);
    objpool_release(frames, &obj);
    ASSERT_EQ(objpool_get(frames, &obj), 0);
    EXPECT_EQ(static_cast<AVFrame*>(obj)->buf[0], nullptr);
    objpool_release(frames, &obj);
    objpool_free(&frames);
}

} // namespace
