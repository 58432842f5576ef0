#include "engine/ThreadQueue.h"

#include "engine/FFEntryPoints.h"
#include "engine/FFLoad.h"
#include "engine/ObjPool.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/FakeNodes.h"
#include "tests/support/ThreadState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

class ThreadQueueTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(testsupport::LoadFFmpeg()) << FFLoader().LastErrMsg(); }

    void SetUp() override {
        pkt = ff::av_packet_alloc();
        ASSERT_NE(pkt, nullptr);
    }
    void TearDown() override {
        tq_free(&tq);
        ff::av_packet_free(&pkt);
    }

    void Make(unsigned nb_streams, size_t size) {
        tq = tq_alloc(nb_streams, size, objpool_alloc_packets(), tq_packet_move);
        ASSERT_NE(tq, nullptr);
    }

    // Receives until every stream has ended, each stream's objects in order
    // (their pts counting up from 0; next: per stream, the pts to come).
    // received0: counts stream 0's objects; perStream: when given, a stream
    // ends only after that many objects.
    void ReceiveAll(std::vector<int>& next, std::atomic<int>* received0 = nullptr, int perStream = -1) {
        int idx;
        int ret;
        while ((ret = tq_receive(tq, &idx, pkt)) == 0 || idx >= 0) {
            if (ret == 0) {
                ASSERT_EQ(pkt->pts, next[idx]) << "stream " << idx;
                next[idx]++;
                if (idx == 0 && received0) received0->fetch_add(1);
                ff::av_packet_unref(pkt);
            } else if (perStream >= 0) {
                EXPECT_EQ(next[idx], perStream) << "the end of stream " << idx << " came early";
            }
        }
    }

    // Sends a packet whose pts is `value`, with a payload.
    int Send(unsigned stream, int64_t value) {
        AVPacket* p = ff::av_packet_alloc();
        ff::av_new_packet(p, 32);
        p->pts = value;
        const int ret = tq_send(tq, stream, p);
        if (ret == 0) {
            EXPECT_EQ(p->buf, nullptr) << "the content must have moved into the queue";
        }
        ff::av_packet_free(&p);
        return ret;
    }

    ThreadQueue* tq = nullptr;
    AVPacket* pkt = nullptr;
};

TEST_F(ThreadQueueTest, QueuedEntriesThenTheStreamEndThenTheQueueEnd) {
    Make(1, 4);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(Send(0, i), 0);
    tq_send_finish(tq, 0);
    EXPECT_EQ(Send(0, 99), AVERROR(EINVAL)); // sending after one's own finish

    int idx = 5;
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(tq_receive(tq, &idx, pkt), 0);
        EXPECT_EQ(idx, 0);
        EXPECT_EQ(pkt->pts, i);
        EXPECT_EQ(pkt->size, 32);
        ff::av_packet_unref(pkt);
    }
    EXPECT_EQ(tq_receive(tq, &idx, pkt), AVERROR_EOF);
    EXPECT_EQ(idx, 0);
    EXPECT_EQ(tq_receive(tq, &idx, pkt), AVERROR_EOF);
    EXPECT_EQ(idx, -1);
}

TEST_F(ThreadQueueTest, StreamsShareTheFifoInSendOrderAndEachEndIsReportedOnce) {
    Make(3, 8);
    const int order[][2] = {{2, 10}, {0, 11}, {1, 12}, {0, 13}, {2, 14}};
    for (auto& e : order)
        ASSERT_EQ(Send(e[0], e[1]), 0);
    tq_send_finish(tq, 1);
    tq_send_finish(tq, 0);
    tq_send_finish(tq, 2);

    int idx;
    for (auto& e : order) {
        ASSERT_EQ(tq_receive(tq, &idx, pkt), 0);
        EXPECT_EQ(idx, e[0]);
        EXPECT_EQ(pkt->pts, e[1]);
        ff::av_packet_unref(pkt);
    }
    std::vector<int> ends;
    while (tq_receive(tq, &idx, pkt) == AVERROR_EOF && idx >= 0)
        ends.push_back(idx);
    EXPECT_EQ(ends, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(idx, -1);
}

TEST_F(ThreadQueueTest, EntriesOfAStreamTheConsumerFinishedAreDropped) {
    Make(2, 8);
    ASSERT_EQ(Send(0, 1), 0);
    ASSERT_EQ(Send(1, 2), 0);
    ASSERT_EQ(Send(0, 3), 0);
    tq_receive_finish(tq, 0);
    int idx;
    ASSERT_EQ(tq_receive(tq, &idx, pkt), 0);
    EXPECT_EQ(idx, 1);
    EXPECT_EQ(pkt->pts, 2);
    ff::av_packet_unref(pkt);
    // The finished stream refuses further packets with EOF.
    EXPECT_EQ(Send(0, 4), AVERROR_EOF);
    EXPECT_EQ(Send(0, 5), AVERROR(EINVAL)); // it is finished for sending now
}

TEST_F(ThreadQueueTest, ATrySendChangesNoStateBeyondDeliveringOrDroppingItself) {
    Make(2, 1);
    auto TrySend = [&](unsigned stream) {
        AVPacket* p = ff::av_packet_alloc();
        ff::av_new_packet(p, 8);
        const int ret = tq_try_send(tq, stream, p);
        if (ret < 0) {
            EXPECT_NE(p->buf, nullptr) << "a refused packet stays with the caller";
        }
        ff::av_packet_free(&p);
        return ret;
    };
    // A full FIFO: the try is refused and the stream stays open.
    ASSERT_EQ(Send(1, 1), 0);
    EXPECT_EQ(TrySend(0), AVERROR(EAGAIN));
    int idx;
    ASSERT_EQ(tq_receive(tq, &idx, pkt), 0);
    ff::av_packet_unref(pkt);
    EXPECT_EQ(TrySend(0), 0);
    ASSERT_EQ(tq_receive(tq, &idx, pkt), 0);
    EXPECT_EQ(idx, 0);
    ff::av_packet_unref(pkt);

    // A stream the consumer finished: the try sees the end, and the stream's
    // own producer still gets the end of file (not "finished for sending").
    tq_receive_finish(tq, 0);
    EXPECT_EQ(TrySend(0), AVERROR_EOF);
    EXPECT_EQ(TrySend(0), AVERROR_EOF);
    EXPECT_EQ(Send(0, 2), AVERROR_EOF);
    EXPECT_EQ(Send(0, 3), AVERROR(EINVAL)); // the producer has been told now
}

TEST_F(ThreadQueueTest, ABlockedProducerIsReleasedByTheConsumersFinish) {
    Make(2, 2);
    ASSERT_EQ(Send(0, 1), 0);
    ASSERT_EQ(Send(1, 2), 0); // the FIFO is full now

    std::atomic<int> result{1};
    std::atomic<int> producer_tid{0};
    testsupport::TJoiningThread producer(
        [&] {
            AVPacket* p = ff::av_packet_alloc();
            ff::av_new_packet(p, 8);
            producer_tid.store(testsupport::CurrentKernelThreadId());
            result.store(tq_send(tq, 0, p));
            // A refused packet stays with the caller.
            EXPECT_NE(p->buf, nullptr);
            ff::av_packet_free(&p);
        },
        [&] { tq_receive_finish(tq, 0); });
    // The finish must wake a producer that really sleeps in the queue.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return producer_tid.load() != 0; }));
    ASSERT_TRUE(testsupport::WaitUntilThreadSleeps(producer_tid.load()));
    EXPECT_EQ(result.load(), 1) << "the producer did not block on the full queue";
    tq_receive_finish(tq, 0);
    producer.Join();
    EXPECT_EQ(result.load(), AVERROR_EOF);
    EXPECT_EQ(Send(0, 3), AVERROR(EINVAL));
}

TEST_F(ThreadQueueTest, ReceivingIntoANonEmptyPacketReleasesTheOldContent) {
    Make(1, 2);
    ASSERT_EQ(Send(0, 7), 0);
    ASSERT_EQ(ff::av_new_packet(pkt, 1000), 0); // would leak without the safety net
    int idx;
    ASSERT_EQ(tq_receive(tq, &idx, pkt), 0);
    EXPECT_EQ(pkt->size, 32);
    EXPECT_EQ(pkt->pts, 7);
}

TEST_F(ThreadQueueTest, ManyProducersOneConsumerKeepEachStreamsOrder) {
    constexpr unsigned kStreams = 4;
    constexpr int kPerStream = 500;
    Make(kStreams, 2);
    std::vector<std::thread> producers;
    for (unsigned s = 0; s < kStreams; s++) {
        producers.emplace_back([this, s] {
            for (int i = 0; i < kPerStream; i++)
                ASSERT_EQ(Send(s, i), 0);
            tq_send_finish(tq, s);
        });
    }
    std::vector<int> next(kStreams, 0);
    ASSERT_NO_FATAL_FAILURE(ReceiveAll(next));
    for (auto& t : producers)
        t.join();
    for (unsigned s = 0; s < kStreams; s++)
        EXPECT_EQ(next[s], kPerStream);
}

// Batched hand-over (the muxer's queue): everything arrives, in each
// stream's order; a lone object reaches a waiting consumer without a batch
// coming after it; producers blocked on the full queue go on; the ends of
// the streams arrive after their objects.
TEST_F(ThreadQueueTest, BatchedHandOverDeliversEverythingInOrderAndALoneObjectToo) {
    {
        // One producer, one object at a time: no batch ever completes.
        Make(1, 8);
        tq_set_batch(tq, 4, 1);
        std::atomic<int> received{0};
        std::thread consumer([this, &received] {
            AVPacket* p = ff::av_packet_alloc();
            int idx;
            while (tq_receive(tq, &idx, p) == 0) {
                EXPECT_EQ(p->pts, received.load());
                received.fetch_add(1);
                ff::av_packet_unref(p);
            }
            ff::av_packet_free(&p);
        });
        for (int i = 0; i < 5; i++) {
            ASSERT_EQ(Send(0, i), 0);
            ASSERT_TRUE(testsupport::WaitUntil([&] { return received.load() == i + 1; }))
                << "a lone object stayed in the queue";
        }
        tq_send_finish(tq, 0);
        consumer.join();
        tq_free(&tq);
    }
    for (int run = 0; run < 20; run++) {
        constexpr unsigned kStreams = 2;
        constexpr int kPerStream = 300;
        Make(kStreams, 8);
        tq_set_batch(tq, 4, 1);
        std::atomic<int> received{0};
        std::vector<std::thread> producers;
        for (unsigned s = 0; s < kStreams; s++) {
            producers.emplace_back([this, s, &received] {
                for (int i = 0; i < kPerStream; i++) {
                    ASSERT_EQ(Send(s, i), 0);
                    // Now and then one object alone: it must arrive by itself.
                    if (s == 0 && i % 100 == 0) {
                        const int want = i + 1;
                        ASSERT_TRUE(testsupport::WaitUntil([&] { return received.load() >= want; }))
                            << "a lone object stayed in the queue";
                    }
                }
                tq_send_finish(tq, s);
            });
        }
        std::vector<int> next(kStreams, 0);
        ASSERT_NO_FATAL_FAILURE(ReceiveAll(next, &received, kPerStream));
        for (auto& t : producers)
            t.join();
        for (unsigned s = 0; s < kStreams; s++)
            EXPECT_EQ(next[s], kPerStream);
        tq_free(&tq);
    }
}

// The consumer's batch counts against the queue's size until the consumer
// comes back for more: a producer is never more than the queue's size ahead
// of what the consumer has handled, so it learns within that many objects
// that the consumer finished its stream (a muxer that refused a stream).
TEST_F(ThreadQueueTest, ABatchHeldByTheConsumerLeavesNoRoomUntilItIsHandled) {
    Make(2, 8);
    ASSERT_EQ(tq_set_batch(tq, 4, 1), 0);
    for (int i = 0; i < 8; i++)
        ASSERT_EQ(Send(0, i), 0);
    int idx;
    ASSERT_EQ(tq_receive(tq, &idx, pkt), 0); // takes all eight
    ff::av_packet_unref(pkt);
    AVPacket* p = ff::av_packet_alloc();
    p->pts = 8;
    p->time_base = AVRational{1, 25};
    EXPECT_EQ(tq_try_send(tq, 1, p), AVERROR(EAGAIN)) << "the batch is still being handled";
    for (int i = 1; i < 8; i++) {
        ASSERT_EQ(tq_receive(tq, &idx, pkt), 0);
        EXPECT_EQ(pkt->pts, i);
        ff::av_packet_unref(pkt);
    }
    ff::av_packet_free(&p);
    // A producer blocked meanwhile goes on once the consumer comes back.
    std::atomic<int> producer_tid{0};
    std::atomic<int> result{1};
    std::thread producer([&] {
        producer_tid.store(testsupport::CurrentKernelThreadId());
        result.store(Send(0, 8));
    });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return producer_tid.load() != 0; }));
    ASSERT_TRUE(testsupport::WaitUntilThreadSleeps(producer_tid.load()));
    EXPECT_EQ(result.load(), 1) << "the producer got room while the batch was held";
    ASSERT_EQ(tq_receive(tq, &idx, pkt), 0);
    EXPECT_EQ(pkt->pts, 8);
    ff::av_packet_unref(pkt);
    producer.join();
    EXPECT_EQ(result.load(), 0);
    // The consumer refuses the stream: its producer learns it at once.
    tq_receive_finish(tq, 0);
    EXPECT_EQ(Send(0, 9), AVERROR_EOF);
    EXPECT_EQ(Send(1, 0), 0);
}

// Wake-ups are counted by the queue's own signals, not timed: a thread is
// signalled only when it sleeps in the queue and what it waits for has come.
TEST_F(ThreadQueueTest, OnlyASleepingThreadIsSignalledAndOnlyWhenItsWaitIsOver) {
    {
        // Nobody waits: hand-overs, a full FIFO drained and the ends send nothing.
        Make(2, 4);
        for (int i = 0; i < 4; i++)
            ASSERT_EQ(Send(i % 2, i), 0);
        int idx;
        for (int i = 0; i < 4; i++) {
            ASSERT_EQ(tq_receive(tq, &idx, pkt), 0);
            ff::av_packet_unref(pkt);
        }
        tq_send_finish(tq, 0);
        tq_receive_finish(tq, 1);
        EXPECT_EQ(tq_signals(tq), 0u);
        tq_free(&tq);
    }
    {
        // A producer asleep on the full FIFO is woken once, by the first room.
        Make(1, 2);
        ASSERT_EQ(Send(0, 0), 0);
        ASSERT_EQ(Send(0, 1), 0);
        std::atomic<int> producer_tid{0};
        std::atomic<int> result{1};
        std::thread producer([&] {
            producer_tid.store(testsupport::CurrentKernelThreadId());
            result.store(Send(0, 2));
        });
        ASSERT_TRUE(testsupport::WaitUntil([&] { return producer_tid.load() != 0; }));
        ASSERT_TRUE(testsupport::WaitUntilThreadSleeps(producer_tid.load()));
        EXPECT_EQ(tq_signals(tq), 0u);
        int idx;
        ASSERT_EQ(tq_receive(tq, &idx, pkt), 0);
        ff::av_packet_unref(pkt);
        producer.join();
        EXPECT_EQ(result.load(), 0);
        EXPECT_EQ(tq_signals(tq), 1u);
        for (int i = 1; i < 3; i++) {
            ASSERT_EQ(tq_receive(tq, &idx, pkt), 0);
            EXPECT_EQ(pkt->pts, i);
            ff::av_packet_unref(pkt);
        }
        EXPECT_EQ(tq_signals(tq), 1u);
        tq_free(&tq);
    }
    {
        // A consumer asleep on a batched queue: nothing until the batch is
        // complete, one signal then (it takes the whole batch), one for the end.
        Make(1, 8);
        ASSERT_EQ(tq_set_batch(tq, 4, 60 * 1000), 0);
        std::atomic<int> consumer_tid{0};
        std::atomic<int> received{0};
        std::thread consumer([&] {
            AVPacket* p = ff::av_packet_alloc();
            consumer_tid.store(testsupport::CurrentKernelThreadId());
            int idx;
            while (tq_receive(tq, &idx, p) == 0) {
                EXPECT_EQ(p->pts, received.load());
                received.fetch_add(1);
                ff::av_packet_unref(p);
            }
            ff::av_packet_free(&p);
        });
        ASSERT_TRUE(testsupport::WaitUntil([&] { return consumer_tid.load() != 0; }));
        ASSERT_TRUE(testsupport::WaitUntilThreadSleeps(consumer_tid.load()));
        for (int i = 0; i < 3; i++)
            ASSERT_EQ(Send(0, i), 0);
        EXPECT_EQ(tq_signals(tq), 0u);
        EXPECT_EQ(received.load(), 0);
        ASSERT_EQ(Send(0, 3), 0);
        EXPECT_EQ(tq_signals(tq), 1u);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return received.load() == 4; }));
        ASSERT_TRUE(testsupport::WaitUntilThreadSleeps(consumer_tid.load()));
        tq_send_finish(tq, 0);
        consumer.join();
        EXPECT_EQ(tq_signals(tq), 2u);
        tq_free(&tq);
    }
}

// A stream copy's muxer queue between two busy threads: the consumer is woken
// at most once per batch, the producer at most once per drained FIFO,
// whichever thread is the faster (one signal per object before).
TEST_F(ThreadQueueTest, ABatchedQueueCostsAboutOneWakeUpPerBatch) {
    constexpr int kObjects = 10000;
    constexpr size_t kSize = 128, kBatch = 64;
    for (const bool slow_consumer : {false, true}) {
        Make(1, kSize);
        // No time-out in the test: only batches and the end wake the consumer.
        ASSERT_EQ(tq_set_batch(tq, kBatch, 60 * 1000), 0);
        std::thread producer([this] {
            for (int i = 0; i < kObjects; i++)
                ASSERT_EQ(Send(0, i), 0);
            tq_send_finish(tq, 0);
        });
        int idx;
        int next = 0;
        int ret;
        while ((ret = tq_receive(tq, &idx, pkt)) == 0) {
            ASSERT_EQ(pkt->pts, next++);
            ff::av_packet_unref(pkt);
            if (slow_consumer && next % 16 == 0) std::this_thread::yield();
        }
        producer.join();
        EXPECT_EQ(next, kObjects);
        EXPECT_EQ(idx, 0); // the stream's end
        const uint64_t signals = tq_signals(tq);
        EXPECT_LE(signals, kObjects / kBatch + kObjects / kSize + 4)
            << (slow_consumer ? "slow" : "fast") << " consumer";
        tq_free(&tq);
    }
}

// Data the consumer gives back (the muxer's written packets) is freed by the
// producer with one of its next sends, on the producer's thread, never by
// the consumer; what is still pending goes with the queue.
std::atomic<int> g_freed{0};
std::atomic<int> g_freed_elsewhere{0};
std::atomic<int> g_producer_tid{0};

void CountingFree(void*, uint8_t* data) {
    if (testsupport::CurrentKernelThreadId() != g_producer_tid.load()) g_freed_elsewhere.fetch_add(1);
    g_freed.fetch_add(1);
    ff::av_free(data);
}

TEST_F(ThreadQueueTest, ReturnedBuffersAreFreedOnTheProducersThread) {
    constexpr int kPackets = 20;
    Make(1, 8);
    ASSERT_EQ(tq_set_batch(tq, 4, 1), 0);
    g_freed = 0;
    g_freed_elsewhere = 0;
    g_producer_tid = 0;
    std::atomic<int> step{0};
    std::thread producer([&] {
        g_producer_tid.store(testsupport::CurrentKernelThreadId());
        for (int i = 0; i < kPackets; i++) {
            ASSERT_TRUE(testsupport::WaitUntil([&] { return step.load() == i; }));
            AVPacket* p = ff::av_packet_alloc();
            p->buf = ff::av_buffer_create(static_cast<uint8_t*>(ff::av_malloc(16)), 16, CountingFree, nullptr, 0);
            p->data = p->buf->data;
            p->size = 16;
            p->pts = i;
            ASSERT_EQ(tq_send(tq, 0, p), 0);
            ff::av_packet_free(&p);
        }
        tq_send_finish(tq, 0);
    });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return g_producer_tid.load() != 0; }));
    int idx;
    for (int i = 0; i < kPackets; i++) {
        ASSERT_EQ(tq_receive(tq, &idx, pkt), 0);
        EXPECT_EQ(pkt->pts, i);
        AVBufferRef* kept = ff::av_buffer_ref(pkt->buf); // as the muxer keeps a written packet's data
        ff::av_packet_unref(pkt);
        tq_return_buffer(tq, &kept);
        EXPECT_EQ(kept, nullptr);
        step.store(i + 1);
    }
    EXPECT_EQ(tq_receive(tq, &idx, pkt), AVERROR_EOF);
    producer.join();
    EXPECT_GE(g_freed.load(), kPackets / 2) << "the producer did not free the returned buffers";
    EXPECT_EQ(g_freed_elsewhere.load(), 0) << "a returned buffer was freed by the consumer";
    tq_free(&tq);
    EXPECT_EQ(g_freed.load(), kPackets);
}

TEST_F(ThreadQueueTest, FreeingReleasesQueuedObjects) {
    Make(1, 4);
    ASSERT_EQ(Send(0, 1), 0);
    ASSERT_EQ(Send(0, 2), 0);
    tq_free(&tq); // LeakSanitizer checks that the queued payloads are freed
    EXPECT_EQ(tq, nullptr);
}

} // namespace
