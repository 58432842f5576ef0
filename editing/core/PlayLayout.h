// The play window's arithmetic without widgets: the seek knob along the
// window's width, the volume knob over its 50 pixels, the current-time
// label and the smallest size the resize grip allows.
//
// The seek knob (17 pixels wide) runs from 0 to the window's width less its
// own; a time t puts it at round(t / r) and a knob at Left stands for
// round(r x Left), r = duration / run microseconds per pixel. Everything is
// guarded: a duration of 0 or none (FFmpeg's INT64_MIN), a picture without
// a time, a time past the end or a window narrower than the knob keep the
// knob on its track and never divide by zero; a press on the track is
// clamped to it, so it never seeks before the start or past the end.
#pragma once

#include <cstdint>
#include <string>

namespace editing {

struct TPlayLayout {
    static constexpr int KnobWidth = 17;
    static constexpr int PlayedExtra = 6; // the played part reaches 6 pixels into the knob
    static constexpr int VolumeRun = 50;  // the volume knob's run, from the level bar's Left
    static constexpr int MinWidth = 500, MinHeight = 150;

    // The seek knob's run for a window AWidth wide (0 .. width - knob).
    static int KnobRun(int AWidth);
    // The knob's Left for a time (microseconds); 0 without a duration or a time.
    static int KnobLeftAt(int64_t ATime, int64_t ADuration, int AWidth);
    // The time a knob at ALeft stands for (0 .. duration; 0 without one).
    static int64_t TimeAtKnob(int ALeft, int64_t ADuration, int AWidth);
    // A press at x on the track: the knob's Left, x - half the knob, on the track.
    static int PressKnobLeft(int AX, int AWidth);
    // The played part's width for a knob at ALeft.
    static int PlayedWidth(int ALeft) { return ALeft + PlayedExtra; }

    // The player's volume (0 .. 128) for a level bar of AWidth pixels
    // (round(width x 2.56), the width held to 0 .. 50).
    static int VolumeForLevel(int AWidth);
    // The volume knob's Left for a volume: round(volume / 128 x 50) + the
    // track's Left (the quotient in single precision).
    static int VolumeKnobLeft(int AVolume, int ATrackLeft);
    // A dragged volume knob held to its run from ATrackLeft.
    static int ClampVolumeKnob(int ALeft, int ATrackLeft);

    // The current-time label: "hh:mm:ss" of a time, "N/A" for a picture
    // without one (negative or INT64_MIN).
    static std::string PositionText(int64_t APTS);

    // The window's size after a grip drag by (dx, dy): at least 500 x 150.
    static void GripSize(int& AWidth, int& AHeight, int ADx, int ADy);
};

} // namespace editing
