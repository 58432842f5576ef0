// The play window's arithmetic: the seek knob on a 781-pixel window (run
// 764) for a 60-second file and its guards (no duration, no time, past the
// end, a window narrower than the knob, presses off the track), the volume
// knob's 50 pixels, the current-time label and the grip's smallest size.
#include "editing/core/PlayLayout.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using editing::TPlayLayout;

TEST(PlayLayout, SeekKnobAndTimeOnTheTrack) {
    constexpr int64_t D = 60'000'000;
    constexpr int W = 781; // r = 60 s / 764 = 78534 us per pixel
    const struct {
        int64_t Time;
        int Left;
    } cases[] = {{0, 0},  {D, 764},      {D / 2, 382}, {78'534, 1}, {1'000'000, 13}, {D + 5'000'000, 764},
                 {-1, 0}, {INT64_MIN, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(TPlayLayout::KnobLeftAt(c.Time, D, W), c.Left) << c.Time;
    EXPECT_EQ(TPlayLayout::TimeAtKnob(0, D, W), 0);
    EXPECT_EQ(TPlayLayout::TimeAtKnob(382, D, W), D / 2);
    EXPECT_EQ(TPlayLayout::TimeAtKnob(764, D, W), D);
    EXPECT_EQ(TPlayLayout::TimeAtKnob(900, D, W), D) << "a knob past the track";
    EXPECT_EQ(TPlayLayout::TimeAtKnob(-20, D, W), 0);
    EXPECT_EQ(TPlayLayout::PlayedWidth(0), 6);
    EXPECT_EQ(TPlayLayout::PlayedWidth(382), 388);
    // Without a duration (0 or none) or a track, nothing divides by zero.
    for (int64_t d : {int64_t(0), int64_t(-1), INT64_MIN}) {
        EXPECT_EQ(TPlayLayout::KnobLeftAt(5'000'000, d, W), 0) << d;
        EXPECT_EQ(TPlayLayout::TimeAtKnob(300, d, W), 0) << d;
    }
    EXPECT_EQ(TPlayLayout::KnobRun(10), 0);
    EXPECT_EQ(TPlayLayout::KnobLeftAt(5'000'000, D, 10), 0);
    EXPECT_EQ(TPlayLayout::TimeAtKnob(3, D, 10), 0);
}

TEST(PlayLayout, APressOnTheTrackIsClampedToIt) {
    const struct { int X, Left; } cases[] = {{8, 0}, {0, 0}, {-30, 0}, {100, 92}, {772, 764}, {781, 764}, {2000, 764}};
    for (const auto& c : cases)
        EXPECT_EQ(TPlayLayout::PressKnobLeft(c.X, 781), c.Left) << c.X;
    EXPECT_EQ(TPlayLayout::PressKnobLeft(50, 12), 0) << "a window narrower than the knob";
}

TEST(PlayLayout, VolumeKnobAndLevel) {
    const struct { int Level, Volume; } levels[] = {{0, 0}, {25, 64}, {50, 128}, {1, 3}, {-5, 0}, {80, 128}};
    for (const auto& c : levels)
        EXPECT_EQ(TPlayLayout::VolumeForLevel(c.Level), c.Volume) << c.Level;
    EXPECT_EQ(TPlayLayout::VolumeKnobLeft(0, 400), 400);
    EXPECT_EQ(TPlayLayout::VolumeKnobLeft(64, 400), 425);
    EXPECT_EQ(TPlayLayout::VolumeKnobLeft(128, 400), 450);
    EXPECT_EQ(TPlayLayout::VolumeKnobLeft(500, 400), 450);
    EXPECT_EQ(TPlayLayout::ClampVolumeKnob(300, 400), 400);
    EXPECT_EQ(TPlayLayout::ClampVolumeKnob(470, 400), 450);
    // A volume set from a knob comes back to the same knob.
    for (int level = 0; level <= 50; ++level)
        EXPECT_EQ(TPlayLayout::VolumeKnobLeft(TPlayLayout::VolumeForLevel(level), 0), level) << level;
}

TEST(PlayLayout, TimeLabelAndGrip) {
    EXPECT_EQ(TPlayLayout::PositionText(0), "00:00:00");
    EXPECT_EQ(TPlayLayout::PositionText(3'723'000'000), "01:02:03");
    EXPECT_EQ(TPlayLayout::PositionText(-1), "N/A");
    EXPECT_EQ(TPlayLayout::PositionText(INT64_MIN), "N/A");
    int w = 781, h = 604;
    TPlayLayout::GripSize(w, h, -1000, -1000);
    EXPECT_EQ(w, 500);
    EXPECT_EQ(h, 150);
    TPlayLayout::GripSize(w, h, 40, 30);
    EXPECT_EQ(w, 540);
    EXPECT_EQ(h, 180);
}

} // namespace
