/*
 * Pins down the contract of the ring buffer through its return values, sizes and counters. A call
 * returns the number of bytes moved, 0 when nothing can move and waiting is off, and -1 for a
 * negative length, after termination, or when a reader has drained a ring whose writing has ended.
 * The single-threaded tests switch waiting off where a call would otherwise block, since no other
 * thread could wake it. The last two tests use real threads to exercise the blocking paths, first
 * with data flowing and then with a shutdown.
 */
#include "media/CircularBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

namespace {

// Byte i is start + i cut to 8 bits, so the pattern repeats after 256 bytes: Bytes(10, 100) gives
// 100 to 109. The count n must not be negative, because it is converted to size_t.
std::vector<uint8_t> Bytes(int n, uint8_t start = 0) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[size_t(i)] = uint8_t(start + i);
    return v;
}

TEST(CircularBufferTest, ARingHoldsOneByteLessThanItsCapacity) {
    TCircularBuffer ring(8192);
    EXPECT_EQ(ring.Capacity(), 8192);
    ring.SetAutoGrow(false);
    // With both growth and waiting off, the extra byte below has to come back as 0. Growth would
    // make room for it, and waiting would block this only thread.
    ring.SetWaitForSpace(false);
    auto data = Bytes(8191);
    EXPECT_EQ(ring.Write(data.data(), 8191), 8191);
    EXPECT_TRUE(ring.IsFull());
    EXPECT_EQ(ring.SpaceSize(), 0);
    EXPECT_EQ(ring.DataSize(), 8191);
    uint8_t one = 1;
    EXPECT_EQ(ring.Write(&one, 1), 0);
    // Refused bytes are not counted, so the total stays at 8191.
    EXPECT_EQ(ring.WriteCount(), 8191);
}

TEST(CircularBufferTest, CapacityIsRoundedUpToBlocksOf8192) {
    struct {
        // Sizes are rounded up, so one byte past a block costs a whole further block: 8193 gives
        // 16384. A request for 0 stays 0 and is not raised to one block.
        int64_t asked, got;
    } cases[] = {{1, 8192}, {8192, 8192}, {8193, 16384}, {1048576, 1048576}, {0, 0}};
    for (auto& c : cases) {
        TCircularBuffer ring(c.asked);
        EXPECT_EQ(ring.Capacity(), c.got) << c.asked;
    }
    TCircularBuffer def;
    EXPECT_EQ(def.Capacity(), 1048576);
}

TEST(CircularBufferTest, AFullRingGrowsByAQuarterOrRefusesWhenItMayNot) {
    TCircularBuffer ring;
    // This is one byte less than the default capacity, so it fills the ring without making it
    // grow, although growth is still on.
    std::vector<uint8_t> big(1048575, 7);
    ASSERT_EQ(ring.Write(big.data(), int(big.size())), int(big.size()));
    ASSERT_TRUE(ring.IsFull());

    ring.SetAutoGrow(false);
    ring.SetWaitForSpace(false);
    auto ten = Bytes(10, 100);
    EXPECT_EQ(ring.Write(ten.data(), 10), 0);
    EXPECT_EQ(ring.Capacity(), 1048576);
    EXPECT_EQ(ring.DataSize(), 1048575);

    ring.SetAutoGrow(true);
    EXPECT_EQ(ring.Write(ten.data(), 10), 10);
    // A quarter of 1048576 is 262144, which gives 1310720 although only ten more bytes were
    // needed.
    EXPECT_EQ(ring.Capacity(), 1310720);
    EXPECT_EQ(ring.DataSize(), 1048585);
}

TEST(CircularBufferTest, AWriteOfTheWholeCapacityGrowsEvenWithoutAutoGrow) {
    TCircularBuffer ring(8192);
    ring.SetAutoGrow(false);
    ring.SetWaitForSpace(false);
    auto data = Bytes(20000);
    EXPECT_EQ(ring.Write(data.data(), 20000), 20000);
    // No amount of reading could make 20000 bytes fit into 8192, so refusing or waiting would be
    // pointless. The ring needs one byte more than its data, hence at least 20001.
    EXPECT_GE(ring.Capacity(), 20001);
    std::vector<uint8_t> out(20000);
    EXPECT_EQ(ring.Read(out.data(), 20000), 20000);
    EXPECT_EQ(out, data);
}

// Growing while the data wraps keeps it in order, in each of the three ways
// the wrapped part can move.
TEST(CircularBufferTest, GrowingWhileTheDataWrapsKeepsItsOrder) {
    // With skip as the head's position, the wrapped part is skip + fill - initial. The second case
    // wraps 8300 - 8192 = 108 bytes. The third wraps 28000 - 16384 = 11616, but growing adds only
    // 8192 bytes behind the old end, so 3424 must go to the start. Each fill stays below its
    // initial capacity, or the write itself would grow the ring before SetCapacity is tested.
    struct {
        int64_t initial; // capacity to start with
        int skip;        // bytes written and read first, to move the head
        int fill;        // bytes then written, wrapping at the end
        int64_t cap;     // capacity to grow to
    } cases[] = {
        {8192, 8000, 192, 16384},     // the tail ends exactly at 0
        {8192, 8000, 300, 16384},     // a short wrapped part moves behind the old end
        {16384, 12000, 16000, 24576}, // a long wrapped part: partly behind the end, the rest to the start
        {8192, 4096, 8191, 24576},    // a full ring
    };
    for (auto& c : cases) {
        TCircularBuffer ring(c.initial);
        ring.SetAutoGrow(false);
        ring.SetWaitForSpace(false);
        std::vector<uint8_t> skip(size_t(c.skip));
        ASSERT_EQ(ring.Write(skip.data(), c.skip), c.skip);
        ASSERT_EQ(ring.Read(skip.data(), c.skip), c.skip);
        // The skipped bytes are zeros and this pattern starts at 3, so stale bytes read from a
        // wrong head position would show up in the comparison.
        auto data = Bytes(c.fill, 3);
        ASSERT_EQ(ring.Write(data.data(), c.fill), c.fill);
        ring.SetCapacity(c.cap);
        std::vector<uint8_t> out(size_t(c.fill));
        EXPECT_EQ(ring.DataSize(), c.fill) << c.skip << "/" << c.fill;
        EXPECT_EQ(ring.Read(out.data(), c.fill), c.fill);
        EXPECT_EQ(out, data) << c.skip << "/" << c.fill;
        EXPECT_TRUE(ring.IsEmpty());
    }
}

TEST(CircularBufferTest, EndWritingLetsTheReaderDrainThenReportsTheEnd) {
    TCircularBuffer ring(8192);
    auto data = Bytes(100);
    ring.Write(data.data(), 100);
    ring.EndWriting();
    EXPECT_TRUE(ring.EndOfWriting());
    std::vector<uint8_t> out(60);
    EXPECT_EQ(ring.Read(out.data(), 60), 60);
    EXPECT_EQ(ring.Read(out.data(), 60), 40);
    // Waiting for data is still on here; only the ended writing makes this read of an empty ring
    // return instead of blocking.
    EXPECT_EQ(ring.Read(out.data(), 60), -1);
    EXPECT_EQ(ring.ReadCount(), 100);
}

TEST(CircularBufferTest, AfterTerminateEverythingFailsUntilReset) {
    TCircularBuffer ring(8192);
    auto data = Bytes(10);
    ring.Write(data.data(), 10);
    ring.Terminate();
    EXPECT_TRUE(ring.Terminated());
    uint8_t buf[10];
    EXPECT_EQ(ring.Read(buf, 10), -1);
    EXPECT_EQ(ring.Write(buf, 10), -1);
    EXPECT_EQ(ring.Discard(10), -1);
    ring.Reset();
    EXPECT_FALSE(ring.Terminated());
    EXPECT_TRUE(ring.IsEmpty());
    EXPECT_EQ(ring.WriteCount(), 0);
    EXPECT_EQ(ring.Write(buf, 10), 10);
}

TEST(CircularBufferTest, DiscardDropsDataWithoutCountingItAsRead) {
    TCircularBuffer ring(8192);
    auto data = Bytes(50);
    ring.Write(data.data(), 50);
    EXPECT_EQ(ring.Discard(20), 20);
    // Asking for more than is stored drops the 30 bytes left and reports that number.
    EXPECT_EQ(ring.Discard(100), 30);
    EXPECT_EQ(ring.ReadCount(), 0);
    EXPECT_TRUE(ring.IsEmpty());
}

TEST(CircularBufferTest, NonBlockingReadOfAnEmptyRingReturnsZero) {
    TCircularBuffer ring(8192);
    ring.SetWaitForData(false);
    uint8_t b;
    EXPECT_EQ(ring.Read(&b, 1), 0);
    EXPECT_EQ(ring.Read(&b, -1), -1);
    EXPECT_EQ(ring.Write(&b, -1), -1);
}

// A ring without storage (capacity 0, after FreeBuffer or InitBuffer(0)) is
// empty and full, never divides by zero, and a write grows it again.
TEST(CircularBufferTest, ARingWithoutStorageIsSafe) {
    auto check = [](TCircularBuffer& ring) {
        EXPECT_EQ(ring.Capacity(), 0);
        EXPECT_EQ(ring.DataSize(), 0);
        EXPECT_EQ(ring.SpaceSize(), 0);
        EXPECT_TRUE(ring.IsEmpty());
        EXPECT_TRUE(ring.IsFull());
        // Must come before the read below, which would otherwise wait for data that nobody writes.
        ring.SetWaitForData(false);
        uint8_t b[4] = {1, 2, 3, 4};
        EXPECT_EQ(ring.Read(b, 4), 0);
        EXPECT_EQ(ring.Discard(4), 0);
        EXPECT_EQ(ring.Write(b, 0), 0);
        // Four bytes are at least the whole capacity of 0, so the ring grows whatever the
        // auto-grow setting, to one block of 8192.
        EXPECT_EQ(ring.Write(b, 4), 4);
        EXPECT_EQ(ring.Capacity(), 8192);
        uint8_t out[4] = {};
        EXPECT_EQ(ring.Read(out, 4), 4);
        EXPECT_EQ(0, std::memcmp(out, b, 4));
    };
    {
        TCircularBuffer ring(0);
        check(ring);
    }
    {
        TCircularBuffer ring(8192);
        ring.InitBuffer(0);
        check(ring);
    }
    {
        TCircularBuffer ring(8192);
        ring.FreeBuffer();
        EXPECT_TRUE(ring.Terminated());
        // FreeBuffer also terminates the ring, so without this Reset the reads and writes in check
        // would return -1. Reset does not bring the storage back.
        ring.Reset();
        ring.SetAutoGrow(false);
        check(ring);
    }
}

// One writer, one reader, a small ring that may not grow: every byte arrives,
// in order, with both sides blocking in turn.
TEST(CircularBufferTest, TwoThreadsPassDataWithoutLossOrReordering) {
    TCircularBuffer ring(8192);
    ring.SetAutoGrow(false);
    constexpr int kTotal = 3 * 1024 * 1024;
    std::thread writer([&] {
        std::vector<uint8_t> chunk;
        int sent = 0, n = 1;
        while (sent < kTotal) {
            // Lengths run from 1 to 6000, starting with 978 and 1955. They must stay below 8192,
            // because a write of the whole capacity grows the ring even with auto-grow off, and
            // the final capacity check would fail.
            int len = std::min(kTotal - sent, (n++ * 977) % 6000 + 1);
            chunk.resize(size_t(len));
            // The shifted term changes the value by 1 every 256 bytes, so data displaced by a full
            // lap of 8192 differs by 32 and is noticed. The reader computes the same formula from
            // its own position.
            for (int i = 0; i < len; ++i)
                chunk[size_t(i)] = uint8_t((sent + i) * 7 + ((sent + i) >> 8));
            ASSERT_EQ(ring.Write(chunk.data(), len), len);
            sent += len;
        }
        // Gives the reader its -1 once the ring is drained; without it the loop below would wait
        // for ever.
        ring.EndWriting();
    });
    std::vector<uint8_t> buf(5000);
    int got = 0;
    bool ordered = true;
    int n = 1;
    for (;;) {
        int r = ring.Read(buf.data(), (n++ * 613) % 5000 + 1);
        if (r < 0) break;
        // A mismatch stops the comparing but not the reading: the writer may be blocked on a full
        // ring, and join would then never return.
        for (int i = 0; i < r && ordered; ++i)
            ordered = buf[size_t(i)] == uint8_t((got + i) * 7 + ((got + i) >> 8));
        got += r;
    }
    writer.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(got, kTotal);
    EXPECT_EQ(ring.ReadCount(), kTotal);
    EXPECT_EQ(ring.Capacity(), 8192);
}

// Terminate and FreeBuffer wake a reader waiting for data and a writer
// waiting for space; both return -1.
TEST(CircularBufferTest, TerminateReleasesBlockedReaderAndWriter) {
    for (bool freeBuffer : {false, true}) {
        TCircularBuffer readRing(8192);
        TCircularBuffer writeRing(8192);
        writeRing.SetAutoGrow(false);
        std::vector<uint8_t> fill(8191);
        // The ring is now full and may not grow, so the 16-byte write has to wait.
        ASSERT_EQ(writeRing.Write(fill.data(), 8191), 8191);
        std::atomic<int> readResult{0}, writeResult{0};
        std::thread reader([&] {
            uint8_t b[16];
            readResult = readRing.Read(b, 16);
        });
        std::thread writer([&] {
            uint8_t b[16] = {};
            writeResult = writeRing.Write(b, 16);
        });
        // Whether or not the threads are already waiting, both must end.
        if (freeBuffer) {
            // Freed storage alone would let the pending write grow the ring again and return 16;
            // the -1 expected below depends on FreeBuffer terminating the ring as well.
            readRing.FreeBuffer();
            writeRing.FreeBuffer();
        } else {
            readRing.Terminate();
            writeRing.Terminate();
        }
        reader.join();
        writer.join();
        EXPECT_EQ(readResult, -1);
        EXPECT_EQ(writeResult, -1);
    }
}

} // namespace
