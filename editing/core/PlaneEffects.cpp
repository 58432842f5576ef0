#include "editing/core/PlaneEffects.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cmath>

namespace editing {

namespace {

struct TPlaneFormat {
    int PixFmt;
    int ShiftW, ShiftH; // chroma subsampling (log2)
    bool Full;          // full range (the J formats)
    int Interleaved;    // 0 planar; 1 NV12 (U first); 2 NV21 (V first)
};

constexpr TPlaneFormat kFormats[] = {
    {AV_PIX_FMT_YUV420P, 1, 1, false, 0},  {AV_PIX_FMT_YUVJ420P, 1, 1, true, 0},
    {AV_PIX_FMT_YUVA420P, 1, 1, false, 0}, {AV_PIX_FMT_YUV422P, 1, 0, false, 0},
    {AV_PIX_FMT_YUVJ422P, 1, 0, true, 0},  {AV_PIX_FMT_YUVA422P, 1, 0, false, 0},
    {AV_PIX_FMT_YUV444P, 0, 0, false, 0},  {AV_PIX_FMT_YUVJ444P, 0, 0, true, 0},
    {AV_PIX_FMT_YUVA444P, 0, 0, false, 0}, {AV_PIX_FMT_YUV440P, 0, 1, false, 0},
    {AV_PIX_FMT_YUVJ440P, 0, 1, true, 0},  {AV_PIX_FMT_YUV411P, 2, 0, false, 0},
    {AV_PIX_FMT_YUVJ411P, 2, 0, true, 0},  {AV_PIX_FMT_YUV410P, 2, 2, false, 0},
    {AV_PIX_FMT_NV12, 1, 1, false, 1},     {AV_PIX_FMT_NV21, 1, 1, false, 2},
};

const TPlaneFormat* FormatOf(const TPicturePlanes& P) {
    for (const TPlaneFormat& f : kFormats)
        if (f.PixFmt == P.PixFmt)
            return &f;
    return nullptr;
}

// BT.601: the luma weights and the colour-difference factors.
constexpr double kKr = 0.299, kKb = 0.114, kKg = 1 - kKr - kKb;
constexpr double kRV = 2 * (1 - kKr), kBU = 2 * (1 - kKb);
constexpr double kGU = 2 * kKb * (1 - kKb) / kKg, kGV = 2 * kKr * (1 - kKr) / kKg;

// The code ranges of a format: luma offset and scale, chroma scale (code
// units per full 0..255 unit), and the limits of the codes.
struct TRange {
    int YOffset;
    double YScale, CScale;
    int YMin, YMax, CMin, CMax;
};
TRange RangeOf(const TPlaneFormat& f) {
    if (f.Full)
        return {0, 1.0, 1.0, 0, 255, 0, 255};
    return {16, 219.0 / 255, 224.0 / 255, 16, 235, 16, 240};
}

int Clamp(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Where chroma sample c of row cy is (U and V).
struct TChromaRow {
    uint8_t* U;
    uint8_t* V;
    int Step;
};
TChromaRow ChromaRow(const TPicturePlanes& P, const TPlaneFormat& f, int cy) {
    if (f.Interleaved) {
        uint8_t* row = P.Data[1] + int64_t(cy) * P.Linesize[1];
        return f.Interleaved == 1 ? TChromaRow{row, row + 1, 2} : TChromaRow{row + 1, row, 2};
    }
    return {P.Data[1] + int64_t(cy) * P.Linesize[1], P.Data[2] + int64_t(cy) * P.Linesize[2], 1};
}

int ChromaWidth(const TPicturePlanes& P, const TPlaneFormat& f) {
    return (P.Width + (1 << f.ShiftW) - 1) >> f.ShiftW;
}
int ChromaHeight(const TPicturePlanes& P, const TPlaneFormat& f) {
    return (P.Height + (1 << f.ShiftH) - 1) >> f.ShiftH;
}

// One affine map of R, G and B with the same factors on each channel:
// c := K c + B.
struct TAffine {
    double K = 1, B = 0;
    void Then(double k, double b) {
        K = k * K;
        B = k * B + b;
    }
};

} // namespace

bool PlanesDrawable(const TPicturePlanes& P) {
    const TPlaneFormat* f = FormatOf(P);
    if (!f || P.Width <= 0 || P.Height <= 0 || !P.Data[0] || !P.Data[1] || P.Linesize[0] < P.Width)
        return false;
    if (!f->Interleaved && !P.Data[2])
        return false;
    return true;
}

bool ColourAmountsOnly(const TEffectSettings& S) {
    return S.Effect_ID == efNone && S.Hue == 0 && (S.light != 0 || S.Contrast != 0 || S.Saturation != 0);
}

bool DrawColourAmounts(TPicturePlanes& P, const TEffectSettings& S, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
    if (!PlanesDrawable(P))
        return false;
    const TPlaneFormat& f = *FormatOf(P);
    const TRange r = RangeOf(f);
    // The three amounts in DrawEffect's order, as maps of each channel.
    TAffine a;
    if (S.light > 0)
        a.Then(1 - S.light / 256.0, 255.0 * S.light / 256.0);
    else if (S.light < 0)
        a.Then(1 + S.light / 256.0, 0);
    if (S.Contrast != 0) {
        const double k = 1 + S.Contrast / 256.0;
        a.Then(k, 128 * (1 - k));
    }
    // Saturation: c := M + s (c - M), M the mean of R, G and B. On the
    // luma L = Kr R + Kg G + Kb B: L := L + (1 - s)(M - L), and M - L is
    // linear in the colour differences; the colour differences scale by s.
    const double s = S.Saturation != 0 ? (S.Saturation + 255) / 256.0 : 1.0;
    const double mu = (kBU - kGU) / 3, mv = (kRV - kGV) / 3; // M - L per Pb, Pr

    // Fixed point with 16 fraction bits. Luma: Y' = Yo + K (Y - Yo) + B YScale
    // + K (1 - s) YScale / CScale (mu Uc + mv Vc); chroma: C' = 128 + s K Cc.
    constexpr double one = 65536;
    int32_t ylut[256], ulut[256], vlut[256];
    uint8_t clut[256];
    const double grey = a.K * (1 - s) * r.YScale / r.CScale;
    for (int i = 0; i < 256; ++i) {
        ylut[i] = int32_t(std::lround(one * (r.YOffset + a.K * (i - r.YOffset) + a.B * r.YScale) + one / 2));
        ulut[i] = int32_t(std::lround(one * grey * mu * (i - 128)));
        vlut[i] = int32_t(std::lround(one * grey * mv * (i - 128)));
        clut[i] = uint8_t(Clamp(int(std::lround(128 + s * a.K * (i - 128))), r.CMin, r.CMax));
    }

    // The region as DrawEffect limits it.
    const int32_t l = std::clamp(X1, 0, P.Width - 1), t = std::clamp(Y1, 0, P.Height - 1);
    const int32_t rr = std::clamp(X2, l + 1, P.Width), b = std::clamp(Y2, t + 1, P.Height);
    // Chroma samples whose top-left pixel lies in the region.
    const int sw = f.ShiftW, sh = f.ShiftH;
    const int c0 = (l + (1 << sw) - 1) >> sw, c1 = std::min((rr + (1 << sw) - 1) >> sw, ChromaWidth(P, f));
    const int cy0 = t >> sh, cy1 = std::min((b - 1) >> sh, ChromaHeight(P, f) - 1);
    for (int cy = cy0; cy <= cy1; ++cy) {
        const TChromaRow c = ChromaRow(P, f, cy);
        // The luma rows this chroma row covers, with the chroma as it was.
        const int y0 = std::max(t, cy << sh), y1 = std::min(b, (cy + 1) << sh);
        for (int y = y0; y < y1; ++y) {
            uint8_t* row = P.Data[0] + int64_t(y) * P.Linesize[0];
            for (int x = l; x < rr; ++x) {
                const int k = (x >> sw) * c.Step;
                const int32_t v = (ylut[row[x]] + ulut[c.U[k]] + vlut[c.V[k]]) >> 16;
                row[x] = uint8_t(Clamp(v, r.YMin, r.YMax));
            }
        }
        // The row's chroma once its luma rows are done; a row whose top
        // pixel lies above the region keeps it.
        if ((cy << sh) < t)
            continue;
        for (int cx = c0; cx < c1; ++cx) {
            const int k = cx * c.Step;
            c.U[k] = clut[c.U[k]];
            c.V[k] = clut[c.V[k]];
        }
    }
    return true;
}

TPlaneBlock ChromaAlignedBlock(const TPicturePlanes& P, int32_t X, int32_t Y, int32_t W, int32_t H) {
    const TPlaneFormat* f = FormatOf(P);
    const int sw = f ? f->ShiftW : 0, sh = f ? f->ShiftH : 0;
    int64_t l = std::max<int64_t>(X, 0), t = std::max<int64_t>(Y, 0);
    int64_t r = std::min<int64_t>(int64_t(X) + std::max(W, 0), P.Width);
    int64_t b = std::min<int64_t>(int64_t(Y) + std::max(H, 0), P.Height);
    if (r <= l || b <= t)
        return {};
    l = (l >> sw) << sw;
    t = (t >> sh) << sh;
    r = std::min<int64_t>(((r + (1 << sw) - 1) >> sw) << sw, P.Width);
    b = std::min<int64_t>(((b + (1 << sh) - 1) >> sh) << sh, P.Height);
    return {int32_t(l), int32_t(t), int32_t(r - l), int32_t(b - t)};
}

namespace {

// Integer BT.601 conversions (16 fraction bits).
struct TMatrix {
    int32_t Y, RV, GU, GV, BU;          // to RGB
    int32_t LR, LG, LB, UR, UG, UB, VR, VG, VB; // to YUV (scaled to the codes)
    int YOffset;
};
TMatrix MatrixOf(const TRange& r) {
    constexpr double one = 65536;
    const double ys = 1 / r.YScale, cs = 1 / r.CScale;
    TMatrix m{};
    m.Y = int32_t(std::lround(one * ys));
    m.RV = int32_t(std::lround(one * cs * kRV));
    m.GU = int32_t(std::lround(one * cs * kGU));
    m.GV = int32_t(std::lround(one * cs * kGV));
    m.BU = int32_t(std::lround(one * cs * kBU));
    m.LR = int32_t(std::lround(one * r.YScale * kKr));
    m.LG = int32_t(std::lround(one * r.YScale * kKg));
    m.LB = int32_t(std::lround(one * r.YScale * kKb));
    // Pb = (B - L) / kBU, Pr = (R - L) / kRV.
    m.UR = int32_t(std::lround(one * r.CScale * -kKr / kBU));
    m.UG = int32_t(std::lround(one * r.CScale * -kKg / kBU));
    m.UB = int32_t(std::lround(one * r.CScale * (1 - kKb) / kBU));
    m.VR = int32_t(std::lround(one * r.CScale * (1 - kKr) / kRV));
    m.VG = int32_t(std::lround(one * r.CScale * -kKg / kRV));
    m.VB = int32_t(std::lround(one * r.CScale * -kKb / kRV));
    m.YOffset = r.YOffset;
    return m;
}

uint8_t Byte(int32_t v) {
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

} // namespace

bool PlanesToBitmap(const TPicturePlanes& P, const TPlaneBlock& B, plat::TBitmap& ABitmap) {
    if (!PlanesDrawable(P) || B.Width <= 0 || B.Height <= 0)
        return false;
    const TPlaneFormat& f = *FormatOf(P);
    const TMatrix m = MatrixOf(RangeOf(f));
    ABitmap.SetPixelFormat(plat::pf24bit);
    ABitmap.SetSize(B.Width, B.Height);
    for (int32_t y = 0; y < B.Height; ++y) {
        const int py = B.Y + y;
        const uint8_t* yr = P.Data[0] + int64_t(py) * P.Linesize[0];
        const TChromaRow c = ChromaRow(P, f, py >> f.ShiftH);
        uint8_t* out = ABitmap.ScanLine(y);
        for (int32_t x = 0; x < B.Width; ++x, out += 3) {
            const int px = B.X + x, k = (px >> f.ShiftW) * c.Step;
            const int32_t l = (yr[px] - m.YOffset) * m.Y + 32768;
            const int u = c.U[k] - 128, v = c.V[k] - 128;
            out[2] = Byte((l + m.RV * v) >> 16);
            out[1] = Byte((l - m.GU * u - m.GV * v) >> 16);
            out[0] = Byte((l + m.BU * u) >> 16);
        }
    }
    return true;
}

void BitmapToPlanes(const plat::TBitmap& ADrawn, const plat::TBitmap& AOriginal, TPicturePlanes& P,
                    const TPlaneBlock& B) {
    if (!PlanesDrawable(P) || B.Width <= 0 || B.Height <= 0 || ADrawn.PixelFormat() != plat::pf24bit ||
        AOriginal.PixelFormat() != plat::pf24bit || ADrawn.Width() != B.Width || ADrawn.Height() != B.Height ||
        AOriginal.Width() != B.Width || AOriginal.Height() != B.Height)
        return;
    const TPlaneFormat& f = *FormatOf(P);
    const TRange r = RangeOf(f);
    const TMatrix m = MatrixOf(r);
    const int bw = 1 << f.ShiftW, bh = 1 << f.ShiftH;
    // Block by block of the chroma grid (the block is aligned to it).
    for (int32_t by = 0; by < B.Height; by += bh) {
        const int rows = std::min(bh, B.Height - by);
        const TChromaRow c = ChromaRow(P, f, (B.Y + by) >> f.ShiftH);
        for (int32_t bx = 0; bx < B.Width; bx += bw) {
            const int cols = std::min(bw, B.Width - bx);
            int64_t sr = 0, sg = 0, sb = 0;
            bool changed = false;
            for (int j = 0; j < rows; ++j) {
                const uint8_t* d = ADrawn.ScanLine(by + j) + int64_t(bx) * 3;
                const uint8_t* o = AOriginal.ScanLine(by + j) + int64_t(bx) * 3;
                uint8_t* yr = P.Data[0] + int64_t(B.Y + by + j) * P.Linesize[0] + B.X + bx;
                for (int i = 0; i < cols; ++i, d += 3, o += 3) {
                    sr += d[2];
                    sg += d[1];
                    sb += d[0];
                    if (d[0] == o[0] && d[1] == o[1] && d[2] == o[2])
                        continue;
                    changed = true;
                    const int32_t y = (m.LR * d[2] + m.LG * d[1] + m.LB * d[0] + 32768) >> 16;
                    yr[i] = uint8_t(Clamp(y + r.YOffset, r.YMin, r.YMax));
                }
            }
            if (!changed)
                continue;
            const int n = rows * cols;
            const int64_t half = int64_t(n) * 32768;
            const int64_t u = (m.UR * sr + m.UG * sg + m.UB * sb + (int64_t(128) << 16) * n + half) / (int64_t(n) << 16);
            const int64_t v = (m.VR * sr + m.VG * sg + m.VB * sb + (int64_t(128) << 16) * n + half) / (int64_t(n) << 16);
            const int k = ((B.X + bx) >> f.ShiftW) * c.Step;
            c.U[k] = uint8_t(Clamp(int(u), r.CMin, r.CMax));
            c.V[k] = uint8_t(Clamp(int(v), r.CMin, r.CMax));
        }
    }
}

} // namespace editing
