// The trim window's arithmetic: clock texts (hostile ones refused, the
// selection clamped into the file), the track's places and times (also for
// a file without a duration), the clip list's cells (the right margin picks
// nothing), and what OK stores: the video rate of the estimate (-2 as the
// source's, "hevc" sources), the size texts and the item's clip fields.
#include "editing/core/TrimClips.h"

#include "shell/model/MyType.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace editing;

namespace {
// Times in these tests are whole microseconds, so a clip text's "12500000" means 12.5 s.
constexpr int64_t kSecond = 1000000;
}

TEST(TrimClockTexts, ParsedOrRefused) {
    // A refused text gives -1, because 0 is the valid time of "00:00:00"; a caller has to test for
    // a negative value, not for zero. Dots separate as well as colons, and single digits are
    // enough: "1:2:3" is 3600 + 120 + 3 = 3723 s. Three unsigned fields are needed with nothing
    // around them, and 75 seconds are refused rather than carried into the minutes.
    const struct {
        const char* text;
        int64_t value;
    } cases[] = {
        {"00:01:30", 90 * kSecond},
        {"00.00.10", 10 * kSecond},
        {"1:2:3", 3723 * kSecond},
        {"59:59:59", (59 * 3600 + 59 * 60 + 59) * kSecond},
        {"00:00:00", 0},
        {"00:00:75", -1},
        {"99:99:99", -1},
        {"1:2", -1},
        {"000130", -1},
        {"abc", -1},
        {"00:-1:00", -1},
        {"00:-5:00", -1},
        {"", -1},
        {"00:00:00.5", -1},
        {"00::10", -1},
        {"00:01:30:00", -1},
        {" 0:00:10", -1},
        {"-1:00:00", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseClockText(c.text), c.value) << '"' << c.text << '"';

    EXPECT_EQ(ClockTextMs(90 * kSecond), "00:01:30.00");
    // The digits after the dot count milliseconds, padded to at least two places, and are not a
    // decimal fraction: 5000 is 5 ms and reads ".05", while 500 ms read ".500".
    EXPECT_EQ(ClockTextMs(5000), "00:00:00.05");
    EXPECT_EQ(ClockTextMs(500000), "00:00:00.500");
    // Hours run on past 24 instead of wrapping into a new day.
    EXPECT_EQ(ClockTextMs(25 * 3600 * kSecond), "25:00:00.00");
    EXPECT_EQ(ClockTextMs(-kSecond), "00:00:00.00");
}

TEST(TrimClockTexts, TheSelectionStaysInsideTheFile) {
    const int64_t d = 30 * kSecond;
    // A selection must keep a positive length inside the 30 s file. From 20 s to "00:59:59" leaves
    // 20 to 30 s, but "00:01:00" to "00:02:00" leaves nothing and is refused, as are equal times.
    const struct {
        const char *start, *end;
        bool taken;
        int64_t s, e;
    } cases[] = {
        {"00:00:02", "00:00:05", true, 2 * kSecond, 5 * kSecond},
        {"00:00:20", "00:59:59", true, 20 * kSecond, d}, // an end past the file: its end
        {"00:00:10", "00:00:05", false, 0, 0},           // start after end
        {"00:00:05", "00:00:05", false, 0, 0},
        {"00:01:00", "00:02:00", false, 0, 0}, // both past the end: nothing left
        {"00:-5:00", "00:00:05", false, 0, 0},
        {"99:99:99", "00:00:05", false, 0, 0},
        {"", "00:00:05", false, 0, 0},
        {"1:2", "00:00:05", false, 0, 0},
        {"00:00:00.5", "00:00:05", false, 0, 0},
    };
    for (const auto& c : cases) {
        // No accepted or refused text yields -7, so the else branch can tell an untouched output
        // from one overwritten with 0 or with the refusal value -1.
        int64_t s = -7, e = -7;
        EXPECT_EQ(TrimSelectionFromTexts(c.start, c.end, d, s, e), c.taken) << c.start << " " << c.end;
        if (c.taken) {
            EXPECT_EQ(s, c.s) << c.start;
            EXPECT_EQ(e, c.e) << c.end;
        } else {
            EXPECT_EQ(s, -7) << "a refused text changes nothing";
        }
    }
    int64_t s = 0, e = 0;
    // Without a duration there is no range to clamp into, so even well-formed texts in the right
    // order are refused.
    EXPECT_FALSE(TrimSelectionFromTexts("00:00:00", "00:00:05", 0, s, e)) << "a file without a duration";
    EXPECT_FALSE(TrimSelectionFromTexts("00:00:00", "00:00:05", -1, s, e));
}

TEST(TrimTrackGeometry, PlacesAndTimesOfTheFourObjects) {
    const TTrimTrack t{90 * kSecond};
    // Time -> Left.
    EXPECT_EQ(t.KnobLeft(0), 15);
    // The objects share one scale, 788 pixels for the whole duration, and differ only in where
    // time 0 lies: 8 for the start handle, 15 for the playhead, 21 for the end handle. Half the
    // duration is 394 pixels, which gives 402, 409 and 415.
    EXPECT_EQ(t.KnobLeft(45 * kSecond), 409);
    // The scale alone would give 15 + 788 = 803; the playhead is held at 802.
    EXPECT_EQ(t.KnobLeft(90 * kSecond), 802) << "the playhead never leaves its run";
    EXPECT_EQ(t.StartLeft(0), 8);
    EXPECT_EQ(t.StartLeft(45 * kSecond), 402);
    EXPECT_EQ(t.EndLeft(45 * kSecond), 415);
    EXPECT_EQ(t.EndLeft(90 * kSecond), 809);
    EXPECT_EQ(t.KnobLeft(-kSecond), 15) << "times outside the file are clamped";
    EXPECT_EQ(t.EndLeft(500 * kSecond), 809);
    // Left -> time.
    EXPECT_EQ(t.StartTime(8), 0);
    EXPECT_EQ(t.StartTime(402), 45 * kSecond);
    // Left 0 lies 8 pixels before the start handle's zero and would otherwise give a negative
    // time; likewise 900 would put the end at 879 / 788 of the duration.
    EXPECT_EQ(t.StartTime(0), 0) << "at least 0";
    EXPECT_EQ(t.EndTime(809), 90 * kSecond);
    EXPECT_EQ(t.EndTime(900), 90 * kSecond) << "at most the duration";
    EXPECT_EQ(t.KnobTime(409), 45 * kSecond);
    // The bar between the handles and its times.
    EXPECT_EQ(TTrimTrack::BarLeft(8), 21);
    // The bar begins 13 pixels right of the start handle's Left and ends at the end handle's Left:
    // 809 - 8 - 13 = 788, the full scale.
    EXPECT_EQ(TTrimTrack::BarWidth(8, 809), 788);
    EXPECT_EQ(t.BarStart(21), 0);
    EXPECT_EQ(t.BarEnd(21, 788), 90 * kSecond);
    EXPECT_EQ(t.BarStart(415), 45 * kSecond);
    // The drag limits.
    EXPECT_EQ(TTrimTrack::ClampStart(800, 809), 795) << "14 pixels before the end handle";
    EXPECT_EQ(TTrimTrack::ClampStart(-40, 809), 8);
    // The second argument is the other handle's Left, which sets the limit: 100 + 14 = 114. As the
    // bar starts 13 pixels after the start handle, a gap of 14 keeps it at least 1 pixel wide.
    EXPECT_EQ(TTrimTrack::ClampEnd(0, 100), 114);
    EXPECT_EQ(TTrimTrack::ClampEnd(900, 8), 809);
    EXPECT_EQ(TTrimTrack::ClampKnob(1000), 802);
    // Here the second argument is the bar's width: its right edge may reach 809, so a bar of 200
    // stops at 609.
    EXPECT_EQ(TTrimTrack::ClampBar(700, 200), 609);
    EXPECT_EQ(TTrimTrack::ClampBar(0, 100), 21);

    // No duration (0 or none): every object at its start, every time 0.
    for (int64_t d : {int64_t(0), int64_t(-1), INT64_MIN}) {
        // Testing the duration for exactly 0 or -1 would not be enough, hence INT64_MIN. The end
        // handle falls back to 21, its own zero, and not to the far end.
        const TTrimTrack z{d};
        EXPECT_EQ(z.KnobLeft(5 * kSecond), 15);
        EXPECT_EQ(z.StartLeft(5 * kSecond), 8);
        EXPECT_EQ(z.EndLeft(5 * kSecond), 21);
        EXPECT_EQ(z.KnobTime(400), 0);
        EXPECT_EQ(z.StartTime(400), 0);
        EXPECT_EQ(z.EndTime(809), 0);
        EXPECT_EQ(z.BarEnd(21, 788), 0);
    }
}

TEST(TrimClipList, TextsAndCells) {
    EXPECT_EQ(ClipText(0, 5 * kSecond), "0,5000000");
    int64_t s = -1, e = -1;
    ASSERT_TRUE(ParseClipText("10000000,12500000", s, e));
    EXPECT_EQ(s, 10 * kSecond);
    EXPECT_EQ(e, 12500000);
    for (const char* bad : {"5000000", "a,b", ",5", "5,", "-1,5", ""})
        EXPECT_FALSE(ParseClipText(bad, s, e)) << bad;

    EXPECT_EQ(TClipGrid::CanvasHeight(0), 117) << "no clips: the box's height";
    // One row is 105 pixels, less than the 117 of an empty list, so that minimum does not apply
    // once there is a clip. Seven clips fill a row and the eighth opens the second.
    EXPECT_EQ(TClipGrid::CanvasHeight(7), 105);
    EXPECT_EQ(TClipGrid::CanvasHeight(8), 210);
    EXPECT_EQ(TClipGrid::Rows(14), 2);
    EXPECT_EQ(TClipGrid::PictureLeft(8), 8 + 138);
    EXPECT_EQ(TClipGrid::PictureTop(8), 5 + 105);

    // Cells are 138 x 105, so the seven columns end at x = 966. Division alone would give column 7
    // there, which is index 7, and with 14 clips that index exists: only a check of the column
    // refuses it. Negative points need a check as well, since -1 / 138 is 0 in C++.
    const struct {
        int x, y, count, index;
    } cells[] = {
        {0, 0, 3, 0},      {137, 104, 3, 0},   {138, 0, 3, 1},
        {300, 50, 3, 2},   {420, 50, 3, -1}, // past the last
        {10, 110, 14, 7},  {10, 110, 7, -1},   {965, 20, 14, 6},
        {966, 20, 14, -1}, {984, 120, 14, -1}, // the right margin: not the next row's first clip
        {985, 20, 14, -1}, {-1, 0, 3, -1},     {0, -1, 3, -1},
    };
    for (const auto& c : cells)
        EXPECT_EQ(TClipGrid::IndexAt(c.x, c.y, c.count), c.index) << c.x << "," << c.y;
    // The delete cross of the third clip, and just beside it.
    const int x0 = TClipGrid::PictureLeft(2), y0 = TClipGrid::PictureTop(2);
    // The cross is placed relative to the clip's picture, not to its cell, so the index has to be
    // passed along with the point.
    EXPECT_TRUE(TClipGrid::OnCross(x0 + 120, y0 + 10, 2));
    EXPECT_FALSE(TClipGrid::OnCross(x0 + 115, y0 + 10, 2));
    EXPECT_FALSE(TClipGrid::OnCross(x0 + 120, y0 + 15, 2));
}

TEST(TrimEstimate, VideoRates) {
    // An encoder equal to AutoText, like "-1", makes the estimate use FormatCodec. AutoText is set
    // once because the loop refills the other fields for each case.
    TTrimEstimateProfile p;
    p.AutoText = "Auto";
    // The normal estimates follow the output's pixels: 3200000 / 921600 is 3.47 bit/s per pixel
    // for libx264, and libx265 gets half of that. A size of -1 takes the source's. With Best set,
    // the source's rate is converted instead: 5000000 doubles from hevc to libx264 and is divided
    // by 1.8 for an unrecognised codec.
    const struct {
        const char* name;
        int64_t videoBitrate;
        int w, h;
        const char* encoder;
        const char* formatCodec;
        bool best;
        const char* sourceCodec;
        int64_t sourceRate;
        int sw, sh;
        int64_t v;
    } cases[] = {
        {"normal, libx264", -1, 1280, 720, "libx264", "", false, "h264", 0, 1920, 1080, 3200000},
        {"normal, encoder in capitals", -1, 1920, 1080, "LIBX265", "", false, "h264", 0, 1920, 1080, 3600000},
        {"normal, another codec", -1, 1280, 720, "prores", "", false, "h264", 0, 1920, 1080, 3072000},
        {"automatic: the container's codec", -1, -1, -1, "Auto", "mpeg4", false, "h264", 0, 640, 360, 1333333},
        {"-1 as encoder", -1, -1, -1, "-1", "mpeg4", false, "h264", 0, 640, 360, 1333333},
        {"best, hevc source", -1, 1920, 1080, "libx264", "", true, "hevc", 5000000, 1920, 1080, 10000000},
        {"best, h265 source", -1, 1920, 1080, "libx264", "", true, "h265", 5000000, 1920, 1080, 10000000},
        {"best, unknown source", -1, 1920, 1080, "libx264", "", true, "rawvideo", 5000000, 1920, 1080, 2777778},
        {"best, no source rate, scaled", -1, 1280, 720, "libx264", "", true, "h264", 0, 1920, 1080, 889000},
        {"best, no source picture", -1, 1280, 720, "libx264", "", true, "", 0, 0, 0, 1111111},
        {"-2: the source's rate", -2, 1280, 720, "libx264", "", false, "h264", 4000000, 1920, 1080, 4000000},
        {"a rate of its own", 800000, 1280, 720, "libx264", "", false, "h264", 4000000, 1920, 1080, 800000},
    };
    for (const auto& c : cases) {
        TDVDItem item;
        item.Video_Bitrate = c.videoBitrate;
        item.s_Video_Bitrate = c.sourceRate;
        item.s_VideoEncoder = c.sourceCodec;
        item.S_WIDTH = c.sw;
        item.S_HEIGHT = c.sh;
        p.Width = c.w;
        p.Height = c.h;
        p.VideoEncoder = c.encoder;
        p.FormatCodec = c.formatCodec;
        p.Best = c.best;
        EXPECT_EQ(TrimVideoBitrate(item, p), c.v) << c.name;
    }
}

TEST(TrimEstimate, WhatOkStores) {
    EXPECT_EQ(TrimSizeTextOfMegabytes(1024), "1.0 GB");
    // The unit is chosen before rounding: 1023.6 is below 1024 and stays in MB, although it prints
    // as 1024.
    EXPECT_EQ(TrimSizeTextOfMegabytes(1023.6), "1024 MB");
    EXPECT_EQ(TrimSizeTextOfMegabytes(1536), "1.5 GB");
    EXPECT_EQ(TrimSizeTextOfMegabytes(0), "0 MB");

    // 8 Mbit/s of video and no sound: one megabyte a second.
    const int64_t v = 8 * 1024 * 1024;
    // No clips select the whole file and one clip gives the item its own start and end. Several
    // leave the old 7 and 8 alone, store the summed length, 3000000 + 2500000, and take the
    // caller's text as the size.
    const struct {
        std::vector<std::string> clips;
        bool clip;
        int64_t start, end, total;
        const char* size;
    } cases[] = {
        {{}, false, 0, 90 * kSecond, 0, "90 MB"},
        {{"0,5000000"}, true, 0, 5 * kSecond, 0, "5 MB"},
        {{"2000000,5000000", "10000000,12500000"}, true, 7, 8, 5500000, "Unknown"},
    };
    for (const auto& c : cases) {
        TDVDItem item;
        // The item starts with leftovers, so the checks show which fields the store replaces and
        // which it leaves.
        item.FDuration = 90 * kSecond;
        item.StartTime = 7;
        item.EndTime = 8;
        item.Audio_Bitrate = 0;
        item.ClipList.Add("old");
        item.ClipTotalDuration = 99;
        StoreTrimClips(item, c.clips, v, "Unknown");
        ASSERT_EQ(item.ClipList.Count(), int(c.clips.size()));
        for (size_t i = 0; i < c.clips.size(); i++)
            EXPECT_EQ(item.ClipList[int(i)], c.clips[i]);
        EXPECT_EQ(item.Clip, c.clip) << c.clips.size();
        EXPECT_EQ(item.StartTime, c.start) << c.clips.size();
        EXPECT_EQ(item.EndTime, c.end) << c.clips.size();
        EXPECT_EQ(item.ClipTotalDuration, c.total) << c.clips.size();
        EXPECT_EQ(item.Size_t, c.size) << c.clips.size();
    }
    // -2 through the store: the source's rate counts, not -2 bit/s.
    TDVDItem item;
    // The store takes the rate as a plain number, so TrimVideoBitrate has to resolve -2 first.
    item.FDuration = 90 * kSecond;
    item.Video_Bitrate = -2;
    item.s_Video_Bitrate = v;
    item.Audio_Bitrate = -1;
    item.s_Audio_Bitrate = 0;
    StoreTrimClips(item, {}, TrimVideoBitrate(item, TTrimEstimateProfile{}), "Unknown");
    EXPECT_EQ(item.Size_t, "90 MB");
}
