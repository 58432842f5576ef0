// The program's pseudo-random numbers (the class library's Random(n) and
// RandSeed): uniform integers for picture noise and the like, not for keys
// or anything secret.
//
// Threads: every thread draws from a generator of its own (thread-local),
// seeded from the system's entropy source on the thread's first draw. So the
// main thread and the engine's worker threads may draw at the same time
// without a lock and without a data race; a seed set by SetRandSeed holds for
// the calling thread only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// A uniform integer 0 .. ARange - 1; 0 when ARange < 1.
int32_t Random(int32_t ARange);

// ACount uniform integers 0 .. ARange - 1 into AOut, for picture noise and
// the like, where speed counts: from a generator of the calling thread's
// own (SplitMix64, seeded from the thread's Random generator at its first
// use), four values from each of its 64-bit numbers by their 16-bit parts,
// so that a value's odds are within 1 / 65536 of 1 / ARange (not for
// choices that must be exact). ARange is limited to 1 .. 65536; below 1
// every value is 0.
void RandomInts(int32_t ARange, int32_t* AOut, size_t ACount);

// Restarts the calling thread's generator at ASeed: the same seed gives the
// same sequence of Random and RandomInts results on that thread (tests use
// it; the first RandomInts after it takes two numbers of the Random
// sequence for its own seed).
void SetRandSeed(uint32_t ASeed);

} // namespace plat
