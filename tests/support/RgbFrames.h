// A video file's pictures read back as RGB with the ffmpeg tool, and a
// count of the pixels of a part of one that pass a test.
#pragma once

#include "tests/support/MediaFixture.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testsupport {

// A file's pictures as RGB, AWidth x AHeight each (every decoded picture:
// no frame rate imposed).
inline std::vector<std::string> RgbFrames(const std::string& AFile, int AWidth, int AHeight) {
    const std::string raw = AFile + ".rgb";
    RunCommand("ffmpeg -nostdin -v error -y -i '" + AFile + "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 '" +
               raw + "'");
    std::ifstream in(raw, std::ios::binary);
    const std::string px((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(raw);
    std::vector<std::string> frames;
    const size_t n = size_t(AWidth) * size_t(AHeight) * 3;
    for (size_t at = 0; n > 0 && at + n <= px.size(); at += n)
        frames.push_back(px.substr(at, n));
    return frames;
}

// Pixels of columns [AX0, AX1) and rows [AY0, AY1) of an RGB picture
// AWidth wide whose colour passes ATest(r, g, b).
template <class F> int CountPixels(const std::string& AFrame, int AWidth, int AX0, int AX1, int AY0, int AY1, F ATest) {
    int n = 0;
    for (int y = std::max(AY0, 0); y < AY1; ++y)
        for (int x = std::max(AX0, 0); x < std::min(AX1, AWidth); ++x) {
            const size_t i = (size_t(y) * size_t(AWidth) + size_t(x)) * 3;
            if (i + 3 > AFrame.size()) return n;
            n += ATest(uint8_t(AFrame[i]), uint8_t(AFrame[i + 1]), uint8_t(AFrame[i + 2]));
        }
    return n;
}

} // namespace testsupport
