/*
 * Draws pseudo-random integers from per-thread state, without locks. Random uses a Mersenne
 * Twister; RandomInts runs a 64-bit mixer seeded from it. SetRandSeed restarts both for the
 * calling thread.
 */
#include "platform/Random.h"

#include <random>

namespace plat {

namespace {

std::mt19937& Generator() {
    thread_local std::mt19937 gen{std::random_device{}()};
    return gen;
}

// RandomInts' generator: seeded from the thread's own at its first use
// (again after SetRandSeed).
struct TBulk {
    uint64_t State = 0;
    bool Seeded = false;
};
TBulk& Bulk() {
    thread_local TBulk bulk;
    return bulk;
}

} // namespace

int32_t Random(int32_t ARange) {
    if (ARange < 1) return 0;
    std::uniform_int_distribution<int32_t> dist(0, ARange - 1);
    return dist(Generator());
}

void RandomInts(int32_t ARange, int32_t* AOut, size_t ACount) {
    if (ARange < 1) {
        for (size_t i = 0; i < ACount; ++i)
            AOut[i] = 0;
        return;
    }
    const uint64_t range = uint64_t(ARange > 65536 ? 65536 : ARange);
    TBulk& bulk = Bulk();
    if (!bulk.Seeded) {
        bulk.State = (uint64_t(Generator()()) << 32) | Generator()();
        bulk.Seeded = true;
    }
    // SplitMix64: four values from each 64-bit number, by its 16-bit parts.
    uint64_t state = bulk.State;
    size_t i = 0;
    while (i < ACount) {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // Scales a 16-bit part to the range without dividing: with range 10, 32768 gives 327680 >>
        // 16 = 5 and 65535 gives 9, so 10 itself is never reached.
        for (int k = 0; k < 4 && i < ACount; ++k, ++i, z >>= 16)
            AOut[i] = int32_t(((z & 0xFFFFu) * range) >> 16);
    }
    bulk.State = state;
}

void SetRandSeed(uint32_t ASeed) {
    Generator().seed(ASeed);
    // Makes the next RandomInts seed itself again from the restarted generator; otherwise its old
    // sequence would run on.
    Bulk().Seeded = false;
}

} // namespace plat
