#include "platform/Random.h"

#include <random>

namespace plat {

namespace {

std::mt19937& Generator() {
    thread_local std::mt19937 gen{std::random_device{}()};
    return gen;
}

} // namespace

int32_t Random(int32_t ARange) {
    if (ARange < 1) return 0;
    std::uniform_int_distribution<int32_t> dist(0, ARange - 1);
    return dist(Generator());
}

void SetRandSeed(uint32_t ASeed) {
    Generator().seed(ASeed);
}

} // namespace plat
