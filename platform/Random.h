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

#include <cstdint>

namespace plat {

// A uniform integer 0 .. ARange - 1; 0 when ARange < 1.
int32_t Random(int32_t ARange);

// Restarts the calling thread's generator at ASeed: the same seed gives the
// same sequence of Random results on that thread (tests use it).
void SetRandSeed(uint32_t ASeed);

} // namespace plat
