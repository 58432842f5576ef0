#include "editing/core/PlaneEffects.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cmath>
#include <vector>

namespace editing {

namespace {

struct TPlaneFormat {
    int PixFmt;
    int ShiftW, ShiftH; // chroma subsampling (log2)
    bool Full;          // full range (the J formats)
    int Interleaved;    // 0 planar; 1 NV12 (U first); 2 NV21 (V first)
};

constexpr TPlaneFormat kFormats[] = {
    {AV_PIX_FMT_YUV420P, 1, 1, false, 0}, {AV_PIX_FMT_YUVJ420P, 1, 1, true, 0}, {AV_PIX_FMT_YUVA420P, 1, 1, false, 0},
    {AV_PIX_FMT_YUV422P, 1, 0, false, 0}, {AV_PIX_FMT_YUVJ422P, 1, 0, true, 0}, {AV_PIX_FMT_YUVA422P, 1, 0, false, 0},
    {AV_PIX_FMT_YUV444P, 0, 0, false, 0}, {AV_PIX_FMT_YUVJ444P, 0, 0, true, 0}, {AV_PIX_FMT_YUVA444P, 0, 0, false, 0},
    {AV_PIX_FMT_YUV440P, 0, 1, false, 0}, {AV_PIX_FMT_YUVJ440P, 0, 1, true, 0}, {AV_PIX_FMT_YUV411P, 2, 0, false, 0},
    {AV_PIX_FMT_YUVJ411P, 2, 0, true, 0}, {AV_PIX_FMT_YUV410P, 2, 2, false, 0}, {AV_PIX_FMT_NV12, 1, 1, false, 1},
    {AV_PIX_FMT_NV21, 1, 1, false, 2},
};

const TPlaneFormat* FormatOf(const TPicturePlanes& P) {
    for (const TPlaneFormat& f : kFormats)
        if (f.PixFmt == P.PixFmt) return &f;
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
    if (f.Full) return {0, 1.0, 1.0, 0, 255, 0, 255};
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

} // namespace

bool PlanesDrawable(const TPicturePlanes& P) {
    const TPlaneFormat* f = FormatOf(P);
    if (!f || P.Width <= 0 || P.Height <= 0 || !P.Data[0] || !P.Data[1] || P.Linesize[0] < P.Width) return false;
    if (!f->Interleaved && !P.Data[2]) return false;
    return true;
}

bool ColourAmountsOnly(const TEffectSettings& S) {
    return S.Effect_ID == efNone && S.Hue == 0 && (S.light != 0 || S.Contrast != 0 || S.Saturation != 0);
}

namespace {

// The conversions between a format's codes and 8-bit R, G and B in fixed
// point (16 fractional bits), with the matrix and ranges of RangeOf.
struct TPlaneMatrix {
    int32_t YOff, YK;       // luma: l = (Y - YOff) x YK
    int32_t RV, GU, GV, BU; // colour differences: R = l + RV v, ...
    int32_t LR, LG, LB;     // back: Y = YOff + (LR R + LG G + LB B)
    int32_t UR, UG, UB, VR, VG, VB;
    int YMin, YMax, CMin, CMax;
};
TPlaneMatrix MatrixOf(const TPlaneFormat& f) {
    const TRange r = RangeOf(f);
    const auto fx = [](double v) { return int32_t(std::lround(v * 65536)); };
    TPlaneMatrix m;
    m.YOff = r.YOffset;
    m.YK = fx(1 / r.YScale);
    m.RV = fx(kRV / r.CScale);
    m.GU = fx(kGU / r.CScale);
    m.GV = fx(kGV / r.CScale);
    m.BU = fx(kBU / r.CScale);
    m.LR = fx(kKr * r.YScale), m.LG = fx(kKg * r.YScale), m.LB = fx(kKb * r.YScale);
    // Pb = (B - L) / kBU, Pr = (R - L) / kRV, scaled to the chroma codes.
    m.UR = fx(-kKr / kBU * r.CScale), m.UG = fx(-kKg / kBU * r.CScale), m.UB = fx((1 - kKb) / kBU * r.CScale);
    m.VR = fx((1 - kKr) / kRV * r.CScale), m.VG = fx(-kKg / kRV * r.CScale), m.VB = fx(-kKb / kRV * r.CScale);
    m.YMin = r.YMin, m.YMax = r.YMax, m.CMin = r.CMin, m.CMax = r.CMax;
    return m;
}

inline uint8_t PeByte(int32_t v) {
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The block's pixels into AWork (24-bit, blue first), each pixel with the
// chroma sample that covers it.
void PlanesToBgr(const TPicturePlanes& P, const TPlaneFormat& f, const TPlaneMatrix& m, const TPlaneBlock& B,
                 plat::TBitmap& AWork) {
    const int sw = f.ShiftW, sh = f.ShiftH;
    for (int32_t y = 0; y < B.Height; ++y) {
        const uint8_t* __restrict yr = P.Data[0] + int64_t(B.Y + y) * P.Linesize[0] + B.X;
        const TChromaRow c = ChromaRow(P, f, (B.Y + y) >> sh);
        uint8_t* __restrict o = AWork.ScanLine(y);
        for (int32_t x = 0; x < B.Width; ++x, o += 3) {
            const int q = ((B.X + x) >> sw) * c.Step;
            const int32_t l = (yr[x] - m.YOff) * m.YK + 32768;
            const int32_t u = c.U[q] - 128, v = c.V[q] - 128;
            o[0] = PeByte((l + m.BU * u) >> 16);
            o[1] = PeByte((l - m.GU * u - m.GV * v) >> 16);
            o[2] = PeByte((l + m.RV * v) >> 16);
        }
    }
}

// The region's pixels back from AWork: luma per pixel inside (L, T)-(R, Bt);
// chroma, for the samples whose top-left pixel lies inside, from the mean
// colour of the sample's pixels.
void BgrToPlanes(TPicturePlanes& P, const TPlaneFormat& f, const TPlaneMatrix& m, const TPlaneBlock& B,
                 const plat::TBitmap& AWork, int32_t L, int32_t T, int32_t R, int32_t Bt) {
    const int sw = f.ShiftW, sh = f.ShiftH;
    for (int32_t y = T; y < Bt; ++y) {
        uint8_t* __restrict yr = P.Data[0] + int64_t(y) * P.Linesize[0];
        const uint8_t* __restrict s = AWork.ScanLine(y - B.Y) + 3 * (L - B.X);
        for (int32_t x = L; x < R; ++x, s += 3) {
            const int32_t v = m.YOff + ((m.LB * s[0] + m.LG * s[1] + m.LR * s[2] + 32768) >> 16);
            yr[x] = uint8_t(Clamp(v, m.YMin, m.YMax));
        }
    }
    const int bw = 1 << sw, bh = 1 << sh;
    const int c0 = (L + bw - 1) >> sw, c1 = (R + bw - 1) >> sw;
    const int cy0 = (T + bh - 1) >> sh, cy1 = (Bt + bh - 1) >> sh;
    for (int cy = cy0; cy < cy1; ++cy) {
        const TChromaRow c = ChromaRow(P, f, cy);
        const int32_t r0 = (cy << sh) - B.Y, r1 = std::min(((cy + 1) << sh), B.Y + B.Height) - B.Y;
        const uint8_t* rows[4] = {};
        for (int32_t j = 0; j < r1 - r0; ++j)
            rows[j] = AWork.ScanLine(r0 + j);
        for (int cx = c0; cx < c1; ++cx) {
            const int32_t x0 = (cx << sw) - B.X, x1 = std::min(((cx + 1) << sw), B.X + B.Width) - B.X;
            int32_t sb = 0, sg = 0, sr = 0, n = 0;
            for (int32_t j = 0; j < r1 - r0; ++j) {
                const uint8_t* s = rows[j] + 3 * x0;
                for (int32_t i = x0; i < x1; ++i, s += 3, ++n)
                    sb += s[0], sg += s[1], sr += s[2];
            }
            // The mean's codes, rounded (the 128 added first keeps the
            // numerators above zero, so that the division rounds down).
            const int64_t d = int64_t(n) << 16, base = (int64_t(128) << 16) * n + d / 2;
            const int64_t u = (int64_t(m.UB) * sb + int64_t(m.UG) * sg + int64_t(m.UR) * sr + base) / d;
            const int64_t v = (int64_t(m.VB) * sb + int64_t(m.VG) * sg + int64_t(m.VR) * sr + base) / d;
            c.U[cx * c.Step] = uint8_t(Clamp(int(u), m.CMin, m.CMax));
            c.V[cx * c.Step] = uint8_t(Clamp(int(v), m.CMin, m.CMax));
        }
    }
}

} // namespace

bool DrawEffectOnPlanes(TPicturePlanes& P, const TEffectSettings& S, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                        TEffectFilm* AFilm, plat::TBitmap& AWork) {
    if (!PlanesDrawable(P)) return false;
    if (!EffectChangesPicture(S)) return true;
    const TPlaneFormat& f = *FormatOf(P);
    // The region as DrawEffect limits it, and its block in whole chroma
    // samples.
    const int32_t l = std::clamp(X1, 0, P.Width - 1), t = std::clamp(Y1, 0, P.Height - 1);
    const int32_t r = std::clamp(X2, l + 1, P.Width), b = std::clamp(Y2, t + 1, P.Height);
    const TPlaneBlock B = ChromaAlignedBlock(P, l, t, r - l, b - t);
    if (B.Width <= 0 || B.Height <= 0) return false;
    const TPlaneMatrix m = MatrixOf(f);
    if (AWork.PixelFormat() != plat::pf24bit) AWork.SetPixelFormat(plat::pf24bit);
    if (AWork.Width() != B.Width || AWork.Height() != B.Height) AWork.SetSize(B.Width, B.Height);
    PlanesToBgr(P, f, m, B, AWork);
    DrawEffect(AWork, S, l - B.X, t - B.Y, r - B.X, b - B.Y, AFilm);
    BgrToPlanes(P, f, m, B, AWork, l, t, r, b);
    return true;
}

bool DrawColourAmounts(TPicturePlanes& P, const TEffectSettings& S, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
    TEffectSettings amounts = S;
    amounts.Effect_ID = efNone;
    amounts.Hue = 0;
    plat::TBitmap work(0, 0, plat::pf24bit);
    return DrawEffectOnPlanes(P, amounts, X1, Y1, X2, Y2, nullptr, work);
}

TPlaneBlock ChromaAlignedBlock(const TPicturePlanes& P, int32_t X, int32_t Y, int32_t W, int32_t H) {
    const TPlaneFormat* f = FormatOf(P);
    const int sw = f ? f->ShiftW : 0, sh = f ? f->ShiftH : 0;
    int64_t l = std::max<int64_t>(X, 0), t = std::max<int64_t>(Y, 0);
    int64_t r = std::min<int64_t>(int64_t(X) + std::max(W, 0), P.Width);
    int64_t b = std::min<int64_t>(int64_t(Y) + std::max(H, 0), P.Height);
    if (r <= l || b <= t) return {};
    l = (l >> sw) << sw;
    t = (t >> sh) << sh;
    r = std::min<int64_t>(((r + (1 << sw) - 1) >> sw) << sw, P.Width);
    b = std::min<int64_t>(((b + (1 << sh) - 1) >> sh) << sh, P.Height);
    return {int32_t(l), int32_t(t), int32_t(r - l), int32_t(b - t)};
}

bool MakePlaneLayer(const TPicturePlanes& P, const TPlaneBlock& B, const plat::TBitmap& AOnBlack,
                    const plat::TBitmap& AOnWhite, TPlaneLayer& L) {
    L = TPlaneLayer{};
    const TPlaneFormat* f = FormatOf(P);
    if (!f || B.Width <= 0 || B.Height <= 0 || AOnBlack.PixelFormat() != plat::pf24bit ||
        AOnWhite.PixelFormat() != plat::pf24bit || AOnBlack.Width() != B.Width || AOnBlack.Height() != B.Height ||
        AOnWhite.Width() != B.Width || AOnWhite.Height() != B.Height)
        return false;
    const TRange r = RangeOf(*f);
    L.Block = B;
    L.PixFmt = P.PixFmt;
    const size_t n = size_t(B.Width) * size_t(B.Height);
    L.YKeep.resize(n);
    L.YAdd.resize(n);
    // Per pixel: what is kept of the background (the mean over the three
    // channels of white minus black) and what is added (the picture on black).
    std::vector<float> keep(n), pr(n), pg(n), pb(n);
    for (int32_t y = 0; y < B.Height; ++y) {
        const uint8_t* k = AOnBlack.ScanLine(y);
        const uint8_t* w = AOnWhite.ScanLine(y);
        for (int32_t x = 0; x < B.Width; ++x, k += 3, w += 3) {
            const size_t i = size_t(y) * size_t(B.Width) + size_t(x);
            keep[i] = float((int(w[0]) - k[0]) + (int(w[1]) - k[1]) + (int(w[2]) - k[2])) / (3 * 255.0f);
            pb[i] = k[0], pg[i] = k[1], pr[i] = k[2];
            L.YKeep[i] = int16_t(std::clamp(int(std::lround(256 * keep[i])), 0, 256));
            L.YAdd[i] = int32_t(std::lround(256 * r.YScale * (kKr * pr[i] + kKg * pg[i] + kKb * pb[i])));
        }
    }
    // Per chroma sample: the means over the pixels it covers.
    const int bw = 1 << f->ShiftW, bh = 1 << f->ShiftH;
    L.ChromaWidth = (B.Width + bw - 1) / bw;
    L.ChromaHeight = (B.Height + bh - 1) / bh;
    const size_t m = size_t(L.ChromaWidth) * size_t(L.ChromaHeight);
    L.CKeep.resize(m);
    L.UAdd.resize(m);
    L.VAdd.resize(m);
    for (int32_t cy = 0; cy < L.ChromaHeight; ++cy)
        for (int32_t cx = 0; cx < L.ChromaWidth; ++cx) {
            double sk = 0, sr = 0, sg = 0, sb = 0;
            int count = 0;
            for (int j = cy * bh; j < std::min((cy + 1) * bh, B.Height); ++j)
                for (int i = cx * bw; i < std::min((cx + 1) * bw, B.Width); ++i) {
                    const size_t q = size_t(j) * size_t(B.Width) + size_t(i);
                    sk += keep[q], sr += pr[q], sg += pg[q], sb += pb[q];
                    ++count;
                }
            const size_t c = size_t(cy) * size_t(L.ChromaWidth) + size_t(cx);
            sk /= count, sr /= count, sg /= count, sb /= count;
            L.CKeep[c] = int16_t(std::clamp(int(std::lround(256 * sk)), 0, 256));
            const double u = (-kKr * sr - kKg * sg + (1 - kKb) * sb) / kBU;
            const double v = ((1 - kKr) * sr - kKg * sg - kKb * sb) / kRV;
            L.UAdd[c] = int32_t(std::lround(256 * r.CScale * u));
            L.VAdd[c] = int32_t(std::lround(256 * r.CScale * v));
        }
    return true;
}

bool BlendPlaneLayer(const TPlaneLayer& L, TPicturePlanes& P) {
    if (!PlanesDrawable(P) || P.PixFmt != L.PixFmt || L.Block.Width <= 0 || L.Block.Height <= 0 ||
        int64_t(L.Block.X) + L.Block.Width > P.Width || int64_t(L.Block.Y) + L.Block.Height > P.Height ||
        L.Block.X < 0 || L.Block.Y < 0)
        return false;
    const TPlaneFormat& f = *FormatOf(P);
    const TRange r = RangeOf(f);
    const TPlaneBlock& B = L.Block;
    for (int32_t y = 0; y < B.Height; ++y) {
        uint8_t* __restrict row = P.Data[0] + int64_t(B.Y + y) * P.Linesize[0] + B.X;
        const int16_t* __restrict k = L.YKeep.data() + size_t(y) * size_t(B.Width);
        const int32_t* __restrict add = L.YAdd.data() + size_t(y) * size_t(B.Width);
        for (int32_t x = 0; x < B.Width; ++x)
            row[x] = uint8_t(Clamp(r.YOffset + (((row[x] - r.YOffset) * k[x] + add[x] + 128) >> 8), r.YMin, r.YMax));
    }
    const int cx0 = B.X >> f.ShiftW, cy0 = B.Y >> f.ShiftH;
    for (int32_t cy = 0; cy < L.ChromaHeight; ++cy) {
        const TChromaRow c = ChromaRow(P, f, cy0 + cy);
        const size_t at = size_t(cy) * size_t(L.ChromaWidth);
        for (int32_t cx = 0; cx < L.ChromaWidth; ++cx) {
            const int q = (cx0 + cx) * c.Step;
            const int32_t k = L.CKeep[at + size_t(cx)];
            c.U[q] = uint8_t(Clamp(128 + (((c.U[q] - 128) * k + L.UAdd[at + size_t(cx)] + 128) >> 8), r.CMin, r.CMax));
            c.V[q] = uint8_t(Clamp(128 + (((c.V[q] - 128) * k + L.VAdd[at + size_t(cx)] + 128) >> 8), r.CMin, r.CMax));
        }
    }
    return true;
}

} // namespace editing
