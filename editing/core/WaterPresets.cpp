/*
 * Holds the arithmetic behind a picture picker and a set of slider and text controls. The grid's
 * methods all derive from Columns, so drawing places and hit tests follow the same width. The
 * slider functions come in opposite directions, from thumb offset to value and back, and clamp the
 * offset to the track. Typed numbers share one parser that falls back to a default for unreadable
 * text and to the nearer bound for values out of range.
 */
#include "editing/core/WaterPresets.h"

#include "platform/FPU.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace editing {

namespace {

int32_t PresetRound(double v) {
    return plat::RoundHalfEven32(v);
}

// A whole number of the text (blanks around it allowed, a sign in front),
// limited to ALow .. AHigh; ADefault when the text is none.
int32_t TypedNumber(const std::string& AText, int32_t ALow, int32_t AHigh, int32_t ADefault) {
    size_t b = 0, e = AText.size();
    while (b < e && std::isspace(static_cast<unsigned char>(AText[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(AText[e - 1])))
        --e;
    bool negative = false;
    if (b < e && (AText[b] == '-' || AText[b] == '+')) negative = AText[b++] == '-';
    // Reached with nothing left for an empty text, blanks alone or a lone sign.
    if (b == e) return ADefault;
    int64_t v = 0;
    for (size_t i = b; i < e; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(AText[i]))) return ADefault;
        // The cap stops long input from overflowing and still lies beyond any 32-bit bound, so the
        // clamp below gives the right limit for either sign.
        v = std::min<int64_t>(v * 10 + (AText[i] - '0'), int64_t(1) << 40);
    }
    return int32_t(std::clamp<int64_t>(negative ? -v : v, ALow, AHigh));
}

} // namespace

bool IsPresetPictureName(const std::string& AFileName) {
    static const char* const kExtensions[] = {"BMP", "JPG", "JPEG", "JP2", "GIF", "TGA",  "PNG", "TIF", "TIFF",
                                              "PSD", "PCX", "ICO",  "CUR", "PXM", "WBMP", "CRW", "RAW"};
    const size_t slash = AFileName.find_last_of('/');
    const size_t dot = AFileName.find_last_of('.');
    // A dot before the last slash belongs to a folder: "a.b/c" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = AFileName.substr(dot + 1);
    for (char& c : ext)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return std::any_of(std::begin(kExtensions), std::end(kExtensions), [&](const char* k) { return ext == k; });
}

TThumbSize PresetThumbSize(int32_t AWidth, int32_t AHeight) {
    TThumbSize s;
    if (AWidth <= 0 || AHeight <= 0) return s;
    if (AWidth > AHeight) {
        s.Width = kPresetThumbSide;
        // 1920 x 1080 gives 69 x 39. The minimum of 1 serves very flat pictures: 1000 x 2 would
        // round to a height of 0.
        s.Height = std::max(PresetRound(double(AHeight) * kPresetThumbSide / AWidth), 1);
    } else {
        s.Height = kPresetThumbSide;
        s.Width = std::max(PresetRound(double(AWidth) * kPresetThumbSide / AHeight), 1);
    }
    return s;
}

int32_t TPresetGrid::Rows(int32_t ACount) const {
    // A width below one pitch has no column; counting it as 1 avoids a division by zero.
    const int32_t n = std::max(Columns(), 1);
    return ACount <= 0 ? 0 : (ACount + n - 1) / n;
}

int32_t TPresetGrid::Height(int32_t ACount) const {
    // With four columns, 24 entries need 6 x 78 + 5 = 473 pixels, while 16 need 317 and keep the
    // shown height of 426.
    return std::max(ShownHeight, Rows(ACount) * Pitch + Margin);
}

int32_t TPresetGrid::IndexAt(int32_t X, int32_t Y, int32_t ACount) const {
    const int32_t n = Columns();
    if (X < 0 || Y < 0 || n <= 0) return -1;
    // The margin is not taken off, so the strip left of and above a cell counts as part of it.
    const int32_t column = X / Pitch;
    if (column >= n) return -1;
    const int64_t index = int64_t(Y / Pitch) * n + column;
    return index < ACount ? int32_t(index) : -1;
}

int32_t TPresetGrid::CellLeft(int32_t AIndex) const {
    return Margin + (AIndex % std::max(Columns(), 1)) * Pitch;
}

int32_t TPresetGrid::CellTop(int32_t AIndex) const {
    return Margin + (AIndex / std::max(Columns(), 1)) * Pitch;
}

void BlendMaskPercent(const plat::TBitmap& APicture, const plat::TBitmap& AMask, plat::TBitmap& ADst, int32_t X,
                      int32_t Y, int32_t APercent) {
    if (APicture.PixelFormat() != plat::pf24bit || AMask.PixelFormat() != plat::pf24bit ||
        ADst.PixelFormat() != plat::pf24bit || APicture.Empty() || AMask.Empty() || ADst.Empty())
        return;
    const int32_t w = APicture.Width(), h = APicture.Height();
    // The percentage lowers the grey a mask pixel must exceed to show: at 100 the mask's grey is
    // the weight, at 50 white weighs about one half, at 0 nothing shows.
    const double threshold = 255.0 - 2.55 * std::clamp(APercent, 0, 100);
    // Starting at -Y skips the rows above the destination; the columns do the same with -X.
    for (int32_t r = std::max(0, -Y); r < h && Y + r < ADst.Height(); ++r) {
        const uint8_t* p = APicture.ScanLine(r);
        const uint8_t* m = AMask.ScanLine(int32_t(int64_t(r) * AMask.Height() / h));
        uint8_t* d = ADst.ScanLine(Y + r);
        for (int32_t c = std::max(0, -X); c < w && X + c < ADst.Width(); ++c) {
            const uint8_t* mp = m + size_t(int64_t(c) * AMask.Width() / w) * 3;
            if (mp[0] == 0 && mp[1] == 0 && mp[2] == 0) continue;
            const double weight = std::max(((mp[0] + mp[1] + mp[2]) / 3.0 - threshold) / 255.0, 0.0);
            uint8_t* dp = d + size_t(X + c) * 3;
            const uint8_t* pp = p + size_t(c) * 3;
            for (int k = 0; k < 3; ++k)
                dp[k] = uint8_t(std::min(255, PresetRound(weight * pp[k]) + PresetRound((1 - weight) * dp[k])));
        }
    }
}

int32_t SliderOpacity(int32_t AOffset) {
    return 255 - PresetRound(std::clamp(AOffset, 0, kSliderMaxOffset) * 255.0 / 138.0);
}

int32_t SliderPictureAngle(int32_t AOffset) {
    return PresetRound(std::clamp(AOffset, 0, kSliderMaxOffset) * 360.0 / 138.0);
}

int32_t SliderTextAngle(int32_t AOffset) {
    // Divided by 137, not 138, so that the last offset gives a full 360.
    return PresetRound(std::clamp(AOffset, 0, kSliderMaxOffset) * 360.0 / 137.0);
}

int32_t OpacityThumbOffset(int32_t AAlpha) {
    // Opacity 0 computes to 138, one past the track, so the outer clamp is needed.
    return std::clamp(PresetRound((255 - std::clamp(AAlpha, 0, 255)) * 138.0 / 255.0), 0, kSliderMaxOffset);
}

int32_t AngleThumbOffset(int32_t AAngle) {
    // Brings any angle into 0 to 359, negative ones too: -90 becomes 270 and gives offset 104, and
    // 360 becomes 0.
    const int32_t a = ((AAngle % 360) + 360) % 360;
    return std::clamp(PresetRound(a * 138.0 / 360.0), 0, kSliderMaxOffset);
}

int32_t TypedFontSize(const std::string& AText) {
    return TypedNumber(AText, 2, 400, 22);
}

int32_t TypedShadowDistance(const std::string& AText) {
    return TypedNumber(AText, 0, 400, 1);
}

} // namespace editing
