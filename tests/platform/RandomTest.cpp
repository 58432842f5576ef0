// The program's pseudo-random numbers: range, seeds, and one generator per
// thread (the main thread and the engine's threads draw at the same time).
#include "platform/Random.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<int32_t> Draw(uint32_t seed, int count) {
    plat::SetRandSeed(seed);
    std::vector<int32_t> v;
    for (int i = 0; i < count; ++i)
        v.push_back(plat::Random(1000));
    return v;
}

} // namespace

TEST(PseudoRandom, RangeAndEmptyRanges) {
    std::vector<int> seen(7, 0);
    for (int i = 0; i < 2000; ++i) {
        const int32_t r = plat::Random(7);
        ASSERT_GE(r, 0);
        ASSERT_LT(r, 7);
        ++seen[r];
    }
    for (int n : seen)
        EXPECT_GT(n, 0);
    EXPECT_EQ(plat::Random(1), 0);
    EXPECT_EQ(plat::Random(0), 0);
    EXPECT_EQ(plat::Random(-5), 0);
    EXPECT_GE(plat::Random(INT32_MAX), 0);
}

TEST(PseudoRandom, SeedRepeatsTheSequenceOnItsThreadWhateverOthersDraw) {
    const std::vector<int32_t> alone = Draw(77, 5000);
    EXPECT_EQ(Draw(77, 5000), alone);
    EXPECT_NE(Draw(78, 5000), alone);
    // Several threads draw at once, each from the same seed: every one gets
    // the sequence of the thread that drew alone.
    std::vector<std::vector<int32_t>> got(4);
    std::latch start(std::ptrdiff_t(got.size()));
    {
        std::vector<std::jthread> threads;
        for (size_t t = 0; t < got.size(); ++t)
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                got[t] = Draw(77, 5000);
            });
    }
    for (const auto& v : got)
        EXPECT_EQ(v, alone);
}

// The bulk draw for picture noise: every value of the range about equally
// often (odd counts and ranges included), nothing outside it, the same
// values again after the same seed, and 0 for an empty range.
TEST(PseudoRandom, BulkIntsCoverTheirRangeEvenlyAndFollowTheSeed) {
    for (const int32_t range : {1, 2, 7, 30, 1000, 4096}) {
        SCOPED_TRACE("range " + std::to_string(range));
        const size_t count = size_t(range) * 200 + 1;
        std::vector<int32_t> v(count, -1);
        plat::RandomInts(range, v.data(), count);
        std::vector<int> seen(size_t(range), 0);
        for (const int32_t r : v) {
            ASSERT_GE(r, 0);
            ASSERT_LT(r, range);
            ++seen[size_t(r)];
        }
        // 200 expected per value: far outside 100 .. 300 only by a fault.
        for (size_t i = 0; i < seen.size(); ++i)
            ASSERT_TRUE(seen[i] > 100 && seen[i] < 300) << "value " << i << " seen " << seen[i];
    }
    std::vector<int32_t> a(101), b(101), c(101);
    plat::SetRandSeed(5);
    plat::RandomInts(30, a.data(), a.size());
    plat::SetRandSeed(5);
    plat::RandomInts(30, b.data(), b.size());
    plat::SetRandSeed(6);
    plat::RandomInts(30, c.data(), c.size());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    std::vector<int32_t> none(5, 9);
    plat::RandomInts(0, none.data(), none.size());
    EXPECT_EQ(none, std::vector<int32_t>(5, 0));
}
