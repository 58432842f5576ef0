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

    // Luma: Y' = Yo + K (Y - Yo) + B YScale + K (1 - s) YScale / CScale
    // (mu Uc + mv Vc); chroma: C' = 128 + s K Cc. In single floats on rows of
    // their own, so that the loops vectorise (the 0.5 of the rounding is in
    // the added terms; the results are limited before they are truncated).
    const double grey = a.K * (1 - s) * r.YScale / r.CScale;
    const float ya = float(a.K);
    const float yb = float(r.YOffset * (1 - a.K) + a.B * r.YScale + 0.5);
    const float yu = float(grey * mu), yv = float(grey * mv);
    const float ca = float(s * a.K), cb = float(128 * (1 - s * a.K) + 0.5);
    const float ylo = float(r.YMin), yhi = float(r.YMax), clo = float(r.CMin), chi = float(r.CMax);

    // The region as DrawEffect limits it.
    const int32_t l = std::clamp(X1, 0, P.Width - 1), t = std::clamp(Y1, 0, P.Height - 1);
    const int32_t rr = std::clamp(X2, l + 1, P.Width), b = std::clamp(Y2, t + 1, P.Height);
    const int32_t n = rr - l;
    // Chroma samples whose top-left pixel lies in the region.
    const int sw = f.ShiftW, sh = f.ShiftH;
    const int c0 = (l + (1 << sw) - 1) >> sw, c1 = std::min((rr + (1 << sw) - 1) >> sw, ChromaWidth(P, f));
    const int cy0 = t >> sh, cy1 = std::min((b - 1) >> sh, ChromaHeight(P, f) - 1);
    // The chroma samples a row's pixels lie in, and per pixel the offset of
    // its luma (the grey point of its chroma).
    const int s0 = l >> sw, s1 = (rr - 1) >> sw;
    static thread_local std::vector<float> grey_of, offsets;
    grey_of.resize(size_t(s1 - s0 + 1));
    offsets.resize(size_t(n));
    for (int cy = cy0; cy <= cy1; ++cy) {
        const TChromaRow c = ChromaRow(P, f, cy);
        {
            float* __restrict g = grey_of.data();
            const uint8_t* u = c.U + int64_t(s0) * c.Step;
            const uint8_t* v = c.V + int64_t(s0) * c.Step;
            if (c.Step == 1)
                for (int k = 0; k <= s1 - s0; ++k)
                    g[k] = yb + yu * float(u[k] - 128) + yv * float(v[k] - 128);
            else
                for (int k = 0; k <= s1 - s0; ++k)
                    g[k] = yb + yu * float(u[2 * k] - 128) + yv * float(v[2 * k] - 128);
            float* __restrict o = offsets.data();
            if (sw == 0) {
                std::copy(g, g + n, o);
            } else if (sw == 1) {
                int32_t i = 0;
                if (l & 1)
                    o[i++] = g[0];
                for (int k = (l & 1); i + 1 < n; ++k, i += 2)
                    o[i] = o[i + 1] = g[k];
                if (i < n)
                    o[i] = g[((l + i) >> 1) - s0];
            } else {
                for (int32_t i = 0; i < n; ++i)
                    o[i] = g[((l + i) >> sw) - s0];
            }
        }
        // The luma rows this chroma row covers, with the chroma as it was.
        const int y0 = std::max(t, cy << sh), y1 = std::min(b, (cy + 1) << sh);
        for (int y = y0; y < y1; ++y) {
            uint8_t* __restrict row = P.Data[0] + int64_t(y) * P.Linesize[0] + l;
            const float* __restrict o = offsets.data();
            for (int32_t i = 0; i < n; ++i) {
                const float v = std::min(std::max(ya * float(row[i]) + o[i], ylo), yhi);
                row[i] = uint8_t(int(v));
            }
        }
        // The row's chroma once its luma rows are done; a row whose top
        // pixel lies above the region keeps it.
        if ((cy << sh) < t)
            continue;
        const auto chroma = [&](uint8_t* __restrict p, int step) {
            for (int cx = c0; cx < c1; ++cx) {
                const float v = std::min(std::max(ca * float(p[cx * step]) + cb, clo), chi);
                p[cx * step] = uint8_t(int(v));
            }
        };
        if (c.Step == 1) {
            chroma(c.U, 1);
            chroma(c.V, 1);
        } else {
            chroma(c.U, 2);
            chroma(c.V, 2);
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
            row[x] = uint8_t(
                Clamp(r.YOffset + (((row[x] - r.YOffset) * k[x] + add[x] + 128) >> 8), r.YMin, r.YMax));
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
