/*
 * Turns an item into the ordered drawing steps of its row and supplies the geometry and pixel
 * arithmetic around it, without touching a widget. LayoutRow is the centre: it gathers sizes from
 * RowOutputSize, track texts from the two box functions and icon frames from ToolFrame, and
 * appends steps back to front, so a later step lies over an earlier one. On the way it writes
 * output_name_width into the item, and RenameIconLeft turns that width into the icon's edge. A hot
 * spot computed from the width is therefore only right after the row has been laid out. LayoutRow
 * takes the hover state as an argument, while RowHover owns the shared one.
 */
#include "converter/core/TaskRows.h"

#include "platform/Bitmap.h"
#include "platform/Files.h"
#include "shell/model/MyType.h"
#include "converter/core/ConverterUtils.h"
#include "converter/core/OptionText.h"

#include <algorithm>
#include <cmath>

namespace converter {

namespace {

// "hh:mm:ss.zzz" without its milliseconds (characters 9 to 12).
std::string WithoutMilliseconds(std::string s) {
    // Eight characters or fewer are left whole, because erase throws when its start lies beyond
    // the end. "00:01:02.345" becomes "00:01:02".
    if (s.size() > 8) s.erase(8, 4);
    return s;
}

TRowOp Text(int l, int t, int r, int b, std::string text, plat::TColor colour = kRowTextColour, bool ellipsis = false,
            bool centered = false, int height = 15) {
    TRowOp op;
    op.Kind = TRowOp::okText;
    op.Rect = {l, t, r, b};
    op.Text = std::move(text);
    op.Colour = colour;
    op.Ellipsis = ellipsis;
    op.Centered = centered;
    op.FontHeight = height;
    return op;
}
// Frame size and destination are separate because they need not agree: the close icon takes a 15 x
// 15 frame into a 14 x 14 rectangle.
TRowOp Frame(const char* picture, int frameLeft, int fw, int fh, int l, int t, int r, int b) {
    TRowOp op;
    op.Kind = TRowOp::okPicture;
    op.Picture = picture;
    op.FrameLeft = frameLeft;
    op.FrameWidth = fw;
    op.FrameHeight = fh;
    op.Rect = {l, t, r, b};
    return op;
}

} // namespace

TRowHover& RowHover() {
    // Made on the first call and kept until the program ends, so each caller gets a reference to
    // the same state.
    static TRowHover h;
    return h;
}

TScrollRange ListScrollRange(int ACount) {
    TScrollRange r;
    // The product is taken in 64 bits and capped, so a huge count cannot overflow. Three rows
    // (456) need no scrolling; four (608) give a MaxHeight of 609.
    if (int64_t(ACount) * kRowHeight > 512) {
        r.Scrolls = true;
        r.MaxHeight = int(std::min<int64_t>(int64_t(ACount) * kRowHeight + 1, INT32_MAX));
    }
    return r;
}

TRowsInView RowsInView(int ACount, int APosition) {
    TRowsInView v;
    // A negative position counts as 0, which keeps the division and remainder meaningful. Position
    // 200 gives First 1 and Top -47, so the first row starts above the list's edge. A position
    // beyond the last row yields a Count of 0 through the clamp.
    const int pos = std::max(APosition, 0);
    v.First = pos / kRowHeight;
    v.Top = 1 - pos % kRowHeight;
    v.Count = std::clamp(ACount - v.First, 0, kMaxRowsDrawn);
    return v;
}

TRowRect DropBoxRect(int AWidth, int AHeight) {
    // Each half is an integer division. A list of 945 x 515 has its centre at 472, 257 and its box
    // at 275, 149 to 669, 365.
    const int l = AWidth / 2 - kDropBoxWidth / 2, t = AHeight / 2 - kDropBoxHeight / 2;
    return {l, t, l + kDropBoxWidth, t + kDropBoxHeight};
}

bool InsideDropBox(int AWidth, int AHeight, int AX, int AY) {
    // Measured from the same rounded centre as DropBoxRect. The comparison is strict, so the box's
    // left column and top line count as outside.
    return std::abs(AX - AWidth / 2) < kDropBoxWidth / 2 && std::abs(AY - AHeight / 2) < kDropBoxHeight / 2;
}

TRowRect DropTextRect(int AWidth, int AHeight) {
    // The strip is 600 wide and 20 high and starts 30 below the box, whose lower edge is 108 under
    // the centre.
    return {AWidth / 2 - 300, AHeight / 2 + 138, AWidth / 2 + 300, AHeight / 2 + 158};
}

int RenameIconLeft(int AOutputNameWidth) {
    // The output name is drawn from 605 to 853, so 620 leaves 15 pixels after its end. A name
    // wider than 248 is cut off there, and the cap of 868 keeps the same gap.
    return std::min(AOutputNameWidth + 620, 868);
}

int ToolFrame(bool ARunning, bool AHovered, bool AHasEdit) {
    // The order is the priority: a disabled icon does not react to the mouse, and hovering hides
    // the mark of an existing edit.
    if (ARunning) return 84;
    if (AHovered) return 28;
    return AHasEdit ? 56 : 0;
}

namespace {

struct TRowSize {
    int Width = 0, Height = 0;
};

int RowEvenDown(long long v) {
    // In C++ the remainder of a negative odd number is -1, so it is brought to 1 before
    // subtracting. Thus 5 becomes 4 and -3 becomes -4.
    return int(v - (v % 2 + 2) % 2);
}

// The size the output will have, as the conversion makes it: the crop or
// the source when the size follows the source; a chosen size keeps the
// picture's shape inside it (but for the formats that stretch), a crop
// scaled to the chosen width; then the quarter turn exchanges the sides.
TRowSize RowOutputSize(const TDVDItem& I) {
    // A crop counts only when its rectangle has an area; otherwise the whole source is used. This
    // also keeps the division by ph below away from zero.
    const bool crop = I.Crop && I.right > I.left && I.bottom > I.top;
    const int pw = crop ? I.right - I.left : I.S_WIDTH, ph = crop ? I.bottom - I.top : I.S_HEIGHT;
    TRowSize o{pw, ph};
    // A chosen size equal to the source's is treated like -1. Only a crop is made even here; an
    // uncropped source keeps its size, odd or not.
    if (I.Width == -1 || (I.Width == I.S_WIDTH && I.Height == I.S_HEIGHT)) {
        if (crop) o = {RowEvenDown(pw), RowEvenDown(ph)};
    } else if (crop) {
        o.Width = I.Width;
        // The chosen Height is ignored for a crop. A crop of 1000 x 500 at width 800 gives a
        // height of 400.
        o.Height = RowEvenDown(std::llround(I.Width / (static_cast<double>(pw) / ph)));
    } else {
        o = {I.Width, I.Height};
        const std::string& e = I.EXT;
        const bool stretched =
            e == ".3gp" || e == ".dv" || e == ".mpg" || e == ".vob" || e == "_ntsc_dvd.vob" || e == "_pal_dvd.vob";
        // Zero stands for an unknown shape and skips the fitting below, which divides by it.
        double a = pw > 0 && ph > 0 ? static_cast<double>(pw) / ph : 0;
        // Pixels need not be square: 720 x 576 with a ratio of 16:15 is displayed as 4:3, and the
        // fit must use that shape.
        if (a > 0 && I.s_SampleAspectRatio > 0) a *= I.s_SampleAspectRatio;
        if (!stretched && a > 0 && o.Width > 0 && o.Height > 0 &&
            std::fabs(a - static_cast<double>(o.Width) / o.Height) > 0.01) {
            // The side that is too long is shortened. A 1920 x 1080 source in 1280 x 960 would
            // need a height of 720, so the height drops to 720. In 1280 x 600 the height is the
            // limit, and the width becomes 1067, made even as 1066.
            if (o.Height < std::llround(o.Width / a))
                o.Width = RowEvenDown(std::llround(a * o.Height));
            else
                o.Height = RowEvenDown(std::llround(o.Width / a));
        }
    }
    // The turn comes last because the fitting above works on the unturned picture. Other values of
    // cw90 leave the sides as they are.
    if (I.cw90 == 90 || I.cw90 == -90) std::swap(o.Width, o.Height);
    return o;
}

// A row of sound alone (no picture stream, no picture size).
bool RowHasNoPicture(const TDVDItem& I) {
    // Both signs are required, so a picture stream whose size is unknown does not count as sound
    // alone. A merge row is excluded whatever its streams are.
    return !I.Merge && I.VideoStreamCount <= 0 && (I.S_WIDTH <= 0 || I.S_HEIGHT <= 0);
}

} // namespace

std::string SubtitleBoxText(const TDVDItem& AItem, const TRowTexts& ATexts) {
    if (AItem.Subtitle_list.Count() == 0) return ATexts.NoTrack;
    const int i = AItem.Subtitle_index;
    if (i < 0 || i >= AItem.Subtitle_list.Count()) return ATexts.NoChoice;
    std::string s = AItem.Subtitle_list[i];
    // The folder is cut first, which also takes the "* " mark of an external file with it: "*
    // /subs/film.srt" at index 2 becomes "3-film.srt". What remains loses everything up to its
    // first blank and from its first comma on, so "a b, c" at index 0 becomes "1-b".
    const size_t slash = s.find_last_of("\\/");
    if (slash != std::string::npos) s = s.substr(slash + 1);
    const size_t blank = s.find(' ');
    if (blank != std::string::npos) s = s.substr(blank + 1);
    const size_t comma = s.find(',');
    if (comma != std::string::npos) s.resize(comma);
    return std::to_string(i + 1) + "-" + s;
}

std::string AudioBoxText(const TDVDItem& AItem, const TRowTexts& ATexts) {
    if (AItem.Audio_list.Count() == 0) return ATexts.NoTrack;
    const int i = AItem.Audio_index;
    if (i < 0 || i >= AItem.Audio_list.Count()) return ATexts.NoChoice;
    return AItem.Audio_list[i];
}

std::vector<TRowOp> LayoutRow(TDVDItem& AItem, int ARow, const TRowState& AState, const TRowHover& AHover,
                              const TRowTexts& ATexts, const std::function<int(const std::string&)>& ATextWidth) {
    std::vector<TRowOp> ops;
    // From two clips on the row stands for several outputs: it shows their number, no single
    // duration and no rename icon. One clip is treated like none.
    const bool clips = AItem.ClipList.Count() >= 2;
    // 1. Background.
    ops.push_back(Frame(AState.Current ? "list_2" : "list_1", 0, kRowWidth, kRowHeight, 0, 0, kRowWidth, kRowHeight));
    // The progress bar, over the background and under the texts it
    // covers (drawn over them it would fade them below a readable
    // contrast).
    if (AItem.Progress > 0 && AItem.Progress <= 100) {
        TRowOp p;
        p.Kind = TRowOp::okProgress;
        // Progress 40 gives 306 pixels. Halves go to the even neighbour in the default rounding
        // mode, so 50 gives 382, not 383.
        const int w = int(std::nearbyint(AItem.Progress / 100.0 * kProgressBarWidth));
        p.Rect = {170, 0, 170 + w, kProgressBarHeight};
        ops.push_back(p);
    }
    // 2. Source name.
    ops.push_back(
        Text(211, 11, 493, 30, ATexts.Source + " " + plat::ExtractFileName(AItem.S_file), kRowTextColour, true));
    // 3. Output name.
    {
        const std::string out = clips ? ATexts.Output + " " + std::to_string(AItem.ClipList.Count()) + ATexts.Clips
                                      : ATexts.Output + " " + AItem.outname + AItem.EXT;
        ops.push_back(Text(605, 11, 853, 30, out, clips ? kClipsTextColour : kRowTextColour, true));
        // Must be set before step 10, which places the rename icon by it. Without a measuring
        // function the width is 0 and the icon stands at 620.
        AItem.output_name_width = ATextWidth ? ATextWidth(out) : 0;
    }
    // 4. Formats and durations.
    ops.push_back(Text(238, 48, 339, 67, AItem.S_EXT));
    ops.push_back(Text(392, 48, 493, 67, WithoutMilliseconds(AItem.length)));
    {
        std::string ext = AItem.EXT;
        // Only a leading dot goes, so ".mp4" shows as "MP4" while "_pal_dvd.vob" keeps its
        // underscore and inner dot.
        if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
        ops.push_back(Text(634, 48, 735, 67, UpperAscii(ext)));
    }
    ops.push_back(
        Text(787, 48, 888, 67,
             WithoutMilliseconds(clips ? ATexts.Unknown : FormatMicroseconds(AItem.EndTime - AItem.StartTime))));
    // 5. Sizes and resolutions.
    ops.push_back(Text(238, 80, 339, 100, AItem.Size_s));
    // No picture size (unknown, or a file of sound alone): "Unknown", for the
    // output too when it follows the source or has no picture.
    const bool noPicture = AItem.S_WIDTH <= 0 || AItem.S_HEIGHT <= 0;
    std::string source = std::to_string(AItem.S_WIDTH) + " x " + std::to_string(AItem.S_HEIGHT);
    if (noPicture) source = ATexts.Unknown;
    ops.push_back(Text(392, 80, 493, 100, source));
    ops.push_back(Text(634, 80, 735, 100, AItem.Size_t));
    // The first two cases catch rows where no size can be computed. A picture stream of unknown
    // size with a chosen 1280 x 720 reaches the last case and shows that size, as RowOutputSize
    // skips the fitting.
    std::string output;
    if (AItem.Width == -1 && !AItem.Crop && noPicture)
        output = source;
    else if (AItem.Width != -1 && noPicture && AItem.VideoStreamCount <= 0)
        output = ATexts.Unknown;
    else {
        const TRowSize o = RowOutputSize(AItem);
        output = std::to_string(o.Width) + " x " + std::to_string(o.Height);
    }
    ops.push_back(Text(787, 80, 888, 100, output));
    // 6. Progress text.
    {
        std::string d;
        // _converter holds the tenths digit, as ApplyConsoleProgress writes it: Progress 42 with
        // "7" shows "42.7%", with "0" just "42%". Progress 0 with "3" still shows "0.3%", but 0
        // without tenths draws nothing.
        if (!AItem._converter.empty() && AItem._converter != "0" && AItem.Progress != 100) d = "." + AItem._converter;
        if (AItem.Progress > 0 || !d.empty())
            ops.push_back(Text(495, 50, 600, 80,
                               AItem.Progress == 100 ? ATexts.Done : std::to_string(AItem.Progress) + d + "%",
                               kProgressTextColour, true, true));
    }
    // 7. Elapsed time.
    if (!AItem.TimeString.empty()) {
        TRowOp icon;
        icon.Kind = TRowOp::okTimeIcon;
        icon.Picture = "Image_time";
        // Only a corner is given, with right and bottom repeating left and top; the play symbol
        // below is placed the same way.
        icon.Rect = {843, 123, 843, 123};
        ops.push_back(icon);
        ops.push_back(Text(869, 123, kRowWidth, 143, AItem.TimeString, kRowTextColour, true, false, 16));
    }
    // 8. Thumbnail.
    {
        TRowOp t;
        t.Kind = TRowOp::okThumbnail;
        t.Rect = {0, 0, 170, 112};
        ops.push_back(t);
    }
    // 9. Close; 10. rename.
    ops.push_back(Frame("Image_close", AHover.Close == ARow ? 15 : 0, 15, 15, 911, 7, 925, 21));
    if (!clips) {
        const int b = RenameIconLeft(AItem.output_name_width);
        ops.push_back(Frame("Image_rename", AHover.Rename == ARow ? 20 : 0, 20, 20, b, 10, b + 20, 30));
    }
    // 11. Badge.
    if (AState.CopyBadge)
        ops.push_back(Frame("Image_light", AHover.Copy == ARow ? 24 : 0, 24, 24, 531, 78, 554, 101));
    else if (AState.GpuBadge)
        ops.push_back(Frame("Image_gpu", AHover.Gpu == ARow ? 24 : 0, 24, 36, 531, 75, 554, 109));
    // 12. Tools.
    // The picture tools are disabled on a row of sound alone.
    const bool sound = RowHasNoPicture(AItem);
    struct TTool {
        const char* picture;
        int hover, left;
        bool has, off;
    } tools[] = {
        {"Image_info", AHover.Info, 505, false, false},
        {"Image_clip", AHover.Clip, 553, AItem.Clip, false},
        {"Image_rot", AHover.Rotate, 601, AItem.cw90 != 0 || AItem.hflip || AItem.vflip, sound},
        {"Image_crop", AHover.Crop, 649, AItem.Crop, sound},
        {"Image_eff", AHover.Effect, 697, AItem.Effect, sound},
        {"Image_water", AHover.Water, 745, !AItem.WaterMarkList.empty(), sound},
        {"Image_meta", AHover.Meta, 793, !AItem.Metadata.empty(), false},
    };
    // A disabled tool is passed as running, so it gets the same frame and ignores the mouse.
    for (const TTool& t : tools)
        ops.push_back(Frame(t.picture, ToolFrame(AState.Running || t.off, t.hover == ARow, t.has), 28, 28, t.left, 117,
                            t.left + 28, 144));
    // 13. Subtitle and audio boxes.
    ops.push_back(Frame("Image_sub", AHover.Subtitle == ARow ? 181 : 0, 181, 28, 20, 120, 200, 148));
    ops.push_back(Frame("Image_addsub", AHover.AddSubtitle == ARow ? 29 : 0, 29, 29, 205, 120, 234, 148));
    {
        // Hovering is tested before the empty list, so a hovered icon shows its hover frame even
        // without subtitles.
        const int f = AHover.SubtitleMode == ARow ? 29 : AItem.Subtitle_list.Count() == 0 ? 87 : 0;
        ops.push_back(Frame(AItem.Sub_type ? "Image_soft_sub" : "Image_hard_sub", f, 29, 29, 238, 120, 267, 148));
    }
    ops.push_back(Frame("Image_audio", AHover.Audio == ARow ? 181 : 0, 181, 28, 273, 120, 453, 148));
    ops.push_back(Frame("Image_addsub", AHover.AddAudio == ARow ? 29 : 0, 29, 29, 458, 120, 487, 148));
    // 14. Play symbol.
    if (AHover.Play == ARow) {
        TRowOp p;
        p.Kind = TRowOp::okPlay;
        p.Rect = {kPlayLeft, kPlayTop, kPlayLeft, kPlayTop};
        ops.push_back(p);
    }
    // 15, 16. Track texts.
    ops.push_back(Text(51, 125, 166, 144, SubtitleBoxText(AItem, ATexts), kRowTextColour, true));
    // Both track texts come after the box pictures of step 13, which would otherwise cover them.
    ops.push_back(Text(306, 125, 419, 144, AudioBoxText(AItem, ATexts), kRowTextColour, true));
    return ops;
}

void MaskBlendPicture(const plat::TBitmap& APicture, const plat::TBitmap& AMask, plat::TBitmap& ADest, int ALeft,
                      int ATop, int AOpacity) {
    // The offsets of 3 x x below assume three bytes a pixel, so another format must not get past
    // this point.
    if (APicture.PixelFormat() != plat::pf24bit || AMask.PixelFormat() != plat::pf24bit ||
        ADest.PixelFormat() != plat::pf24bit)
        return;
    const int w = std::min(APicture.Width(), AMask.Width()), h = std::min(APicture.Height(), AMask.Height());
    // Opacity 50 gives 127.5, so a white mask pixel weighs 0.5. Above 100 the level turns
    // negative: at 130 it is -76.5 and white weighs 1.3.
    const double floorLevel = 255.0 - AOpacity * 2.55;
    for (int y = 0; y < h; ++y) {
        const int dy = ATop + y;
        if (dy < 0 || dy >= ADest.Height()) continue;
        const uint8_t* p = APicture.ScanLine(y);
        const uint8_t* m = AMask.ScanLine(y);
        uint8_t* d = ADest.ScanLine(dy);
        for (int x = 0; x < w; ++x) {
            const int dx = ALeft + x;
            if (dx < 0 || dx >= ADest.Width()) continue;
            const uint8_t* mp = m + 3 * x;
            // Needed apart from the weight: at opacity 130 a black mask pixel would still weigh
            // 0.3 and paint the picture's surroundings.
            if (mp[0] == 0 && mp[1] == 0 && mp[2] == 0) continue;
            double wgt = ((mp[0] + mp[1] + mp[2]) / 3.0 - floorLevel) / 255.0;
            if (wgt < 0) wgt = 0;
            for (int c = 0; c < 3; ++c) {
                // With a weight of 1.3, 200 over 100 gives 260 - 30 = 230. Such weights can push
                // the sum outside a byte, hence the clamp before the conversion.
                const double v = std::nearbyint(p[3 * x + c] * wgt) + std::nearbyint((1 - wgt) * d[3 * dx + c]);
                d[3 * dx + c] = uint8_t(std::clamp(v, 0.0, 255.0));
            }
        }
    }
}

} // namespace converter
