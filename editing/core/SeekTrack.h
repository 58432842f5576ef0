// The seek track of the editing windows' previews: a knob that moves along a
// track of a fixed pixel width and stands for a time between 0 and the
// item's duration. Both conversions are guarded: a duration of 0 or less, a
// picture without a time (FFmpeg's "no time", INT64_MIN) or a time past the
// end never put the knob outside the track, and nothing divides by zero.
#pragma once

#include <cstdint>

namespace editing {

struct TSeekTrack {
    int32_t Left = 0;  // the knob's left edge at time 0
    int32_t Width = 0; // the track's length in pixels: the knob's left edge at the end is Left + Width

    // The knob's left edge for a picture time (microseconds):
    // round(time / (duration / width)) + Left, limited to the track; Left for
    // a picture without a time or an item without a duration.
    int32_t KnobLeft(int64_t ATime, int64_t ADuration) const;
    // The knob's left edge limited to the track.
    int32_t Clamp(int32_t AKnobLeft) const;
    // The time a played-part bar of ABarWidth pixels stands for:
    // round(duration / width x bar width), 0 .. duration (0 without a duration).
    int64_t TimeAt(int32_t ABarWidth, int64_t ADuration) const;
};

} // namespace editing
