#include "editing/core/PlaneEffects.h"

#include "editing/core/BitmapEffects.h"
#include "editing/core/ImagingOps.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "platform/Random.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The rows of a block as planar blue, green and red bytes, a chroma row's
// contributions per pixel and the sums per chroma sample: the working rows
// of the conversions, kept per thread (the hooks of one task run on one
// thread, the slices of a frame on the pool's threads), so that nothing is
// allocated per frame. The block's rows belong to the thread that draws
// the frame; a slice drawn on another thread uses them through Share, with
// its own chroma rows.
struct TPlaneRows {
    std::vector<uint8_t> B, G, R;                        // Width x Rows
    std::vector<int32_t> CB, CG, CR;                     // per pixel of a row: the chroma's share of B, G and R
    std::vector<int32_t> SB, SG, SR;                     // per chroma sample of the block: sums (or shares)
    uint8_t *PB = nullptr, *PG = nullptr, *PR = nullptr; // the block's rows (these or another thread's)
    int32_t Width = 0;
    void Size(int32_t AWidth, int32_t ARows, int32_t AChroma) {
        Width = AWidth;
        const size_t n = size_t(AWidth) * size_t(ARows);
        if (B.size() < n) B.resize(n), G.resize(n), R.resize(n);
        PB = B.data(), PG = G.data(), PR = R.data();
        SizeChroma(AWidth, AChroma);
    }
    void Share(const TPlaneRows& AOwner, int32_t AChroma) {
        Width = AOwner.Width;
        PB = AOwner.PB, PG = AOwner.PG, PR = AOwner.PR;
        SizeChroma(AOwner.Width, AChroma);
    }
    void SizeChroma(int32_t AWidth, int32_t AChroma) {
        if (CB.size() < size_t(AWidth)) CB.resize(size_t(AWidth)), CG.resize(size_t(AWidth)), CR.resize(size_t(AWidth));
        if (SB.size() < size_t(AChroma))
            SB.resize(size_t(AChroma)), SG.resize(size_t(AChroma)), SR.resize(size_t(AChroma));
    }
    uint8_t* Blue(int32_t ARow) const { return PB + size_t(ARow) * size_t(Width); }
    uint8_t* Green(int32_t ARow) const { return PG + size_t(ARow) * size_t(Width); }
    uint8_t* Red(int32_t ARow) const { return PR + size_t(ARow) * size_t(Width); }
};

// The slices of one frame's drawing: up to the pool's threads at once, or
// one after another without a pool.
struct TSlices {
    plat::TSlicePool* Pool = nullptr;
    void Run(int ACount, const std::function<void(int)>& AJob) const {
        if (Pool && ACount > 1)
            Pool->Run(ACount, AJob);
        else
            for (int i = 0; i < ACount; ++i)
                AJob(i);
    }
};

TPlaneRows& ThreadRows() {
    thread_local TPlaneRows rows;
    return rows;
}

// The chroma row cy's share of blue, green and red for each pixel of the
// block's columns (the sample that covers the pixel).
void ChromaShares(const TPicturePlanes& P, const TPlaneFormat& f, const TPlaneMatrix& m, const TPlaneBlock& B, int cy,
                  TPlaneRows& W) {
    const TChromaRow c = ChromaRow(P, f, cy);
    const int sw = f.ShiftW, bw = 1 << sw, step = c.Step;
    const int32_t n = (B.Width + bw - 1) >> sw;
    const uint8_t* __restrict pu = c.U + (B.X >> sw) * step;
    const uint8_t* __restrict pv = c.V + (B.X >> sw) * step;
    // Per sample first (in the sums' rows, free until the way back).
    int32_t* __restrict sb = W.SB.data();
    int32_t* __restrict sg = W.SG.data();
    int32_t* __restrict sr = W.SR.data();
    const int32_t bu = m.BU, gu = m.GU, gv = m.GV, rv = m.RV;
    int32_t k = 0;
    int32_t* __restrict cb = W.CB.data();
    int32_t* __restrict cg = W.CG.data();
    int32_t* __restrict cr = W.CR.data();
#if defined(__SSE2__)
    // Eight samples (sixteen pixels) of a planar 4:2:0 or 4:2:2 row at a
    // time: each 32-bit product c x u as (h x u) x 65536 + l x u with c = h x
    // 65536 + l, both parts in 16 bits; the same values as below.
    if (sw == 1 && step == 1) {
        const __m128i zero = _mm_setzero_si128(), c128 = _mm_set1_epi16(128);
        const auto product = [&](int32_t c, __m128i x, __m128i out[2]) {
            const int32_t h = (c + 32768) >> 16, l = c - h * 65536;
            const __m128i hx = _mm_mullo_epi16(x, _mm_set1_epi16(int16_t(h)));
            const __m128i lk = _mm_set1_epi16(int16_t(l));
            const __m128i pl = _mm_mullo_epi16(x, lk), ph = _mm_mulhi_epi16(x, lk);
            out[0] = _mm_add_epi32(_mm_unpacklo_epi16(zero, hx), _mm_unpacklo_epi16(pl, ph));
            out[1] = _mm_add_epi32(_mm_unpackhi_epi16(zero, hx), _mm_unpackhi_epi16(pl, ph));
        };
        const auto store = [](int32_t* o, const __m128i v[2]) {
            for (int j = 0; j < 2; ++j) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8 * j), _mm_unpacklo_epi32(v[j], v[j]));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8 * j + 4), _mm_unpackhi_epi32(v[j], v[j]));
            }
        };
        for (; k + 8 <= (B.Width >> 1); k += 8) {
            const __m128i u =
                _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pu + k)), zero), c128);
            const __m128i v =
                _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pv + k)), zero), c128);
            __m128i b[2], g[2], g2[2], r[2];
            product(bu, u, b);
            product(-gu, u, g);
            product(-gv, v, g2);
            product(rv, v, r);
            g[0] = _mm_add_epi32(g[0], g2[0]), g[1] = _mm_add_epi32(g[1], g2[1]);
            store(cb + 2 * k, b);
            store(cg + 2 * k, g);
            store(cr + 2 * k, r);
        }
    }
#endif
    if (k > 0 && k == n) return;
    const int32_t k0 = k; // the pixels from 2 k0 on: below
    for (; k < n; ++k) {
        const int32_t u = pu[k * step] - 128, v = pv[k * step] - 128;
        sb[k] = bu * u, sg[k] = -gu * u - gv * v, sr[k] = rv * v;
    }
    if (sw == 1) {
        for (int32_t k = k0; k < (B.Width >> 1); ++k)
            cb[2 * k] = cb[2 * k + 1] = sb[k], cg[2 * k] = cg[2 * k + 1] = sg[k], cr[2 * k] = cr[2 * k + 1] = sr[k];
        if (B.Width & 1) cb[B.Width - 1] = sb[n - 1], cg[B.Width - 1] = sg[n - 1], cr[B.Width - 1] = sr[n - 1];
    } else
        for (int32_t x = k0 << sw; x < B.Width; ++x)
            cb[x] = sb[x >> sw], cg[x] = sg[x >> sw], cr[x] = sr[x >> sw];
}

// Block row y of the picture into planar B, G and R (the chroma shares of
// its chroma row made by ChromaShares).
void RowToRgb(const TPicturePlanes& P, const TPlaneMatrix& m, const TPlaneBlock& B, int32_t y, TPlaneRows& W,
              uint8_t* __restrict ob, uint8_t* __restrict og, uint8_t* __restrict orr) {
    const uint8_t* __restrict yr = P.Data[0] + int64_t(B.Y + y) * P.Linesize[0] + B.X;
    const int32_t* __restrict cb = W.CB.data();
    const int32_t* __restrict cg = W.CG.data();
    const int32_t* __restrict cr = W.CR.data();
    const int32_t yoff = m.YOff, yk = m.YK;
    int32_t x = 0;
#if defined(__SSE2__)
    // Sixteen pixels at a time: l = (Y - YOff) x 65536 + (Y - YOff) x (YK -
    // 65536) + 32768 from 16-bit products, the channels clamped by the packs;
    // the same values as below.
    if (yk - 65536 >= -32768 && yk - 65536 <= 32767) {
        const __m128i k = _mm_set1_epi16(int16_t(yk - 65536)), offv = _mm_set1_epi16(int16_t(yoff));
        const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi32(32768);
        const auto channel = [&](const __m128i l[4], const int32_t* c, uint8_t* o) {
            __m128i v[4];
            for (int j = 0; j < 4; ++j)
                v[j] = _mm_srai_epi32(_mm_add_epi32(l[j], _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 4 * j))),
                                      16);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                             _mm_packus_epi16(_mm_packs_epi32(v[0], v[1]), _mm_packs_epi32(v[2], v[3])));
        };
        for (; x + 16 <= B.Width; x += 16) {
            const __m128i vy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yr + x));
            __m128i l[4];
            for (int h = 0; h < 2; ++h) {
                const __m128i y16 = _mm_sub_epi16(h ? _mm_unpackhi_epi8(vy, zero) : _mm_unpacklo_epi8(vy, zero), offv);
                const __m128i pl = _mm_mullo_epi16(y16, k), ph = _mm_mulhi_epi16(y16, k);
                l[2 * h] =
                    _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi16(zero, y16), _mm_unpacklo_epi16(pl, ph)), round);
                l[2 * h + 1] =
                    _mm_add_epi32(_mm_add_epi32(_mm_unpackhi_epi16(zero, y16), _mm_unpackhi_epi16(pl, ph)), round);
            }
            channel(l, cb + x, ob + x);
            channel(l, cg + x, og + x);
            channel(l, cr + x, orr + x);
        }
    }
#endif
    for (; x < B.Width; ++x) {
        const int32_t l = (yr[x] - yoff) * yk + 32768;
        ob[x] = PeByte((l + cb[x]) >> 16);
        og[x] = PeByte((l + cg[x]) >> 16);
        orr[x] = PeByte((l + cr[x]) >> 16);
    }
}

// The luma of frame row y, pixels L .. R - 1, from planar B, G and R rows
// that start at the block's left edge BX.
void LumaFromRgb(TPicturePlanes& P, const TPlaneMatrix& m, int32_t BX, int32_t y, int32_t L, int32_t R,
                 const uint8_t* __restrict b, const uint8_t* __restrict g, const uint8_t* __restrict r) {
    uint8_t* __restrict yr = P.Data[0] + int64_t(y) * P.Linesize[0];
    const int32_t lb = m.LB, lg = m.LG, lr = m.LR, yoff = m.YOff, ymin = m.YMin, ymax = m.YMax;
    int32_t x = L;
#if defined(__SSE2__)
    // Sixteen pixels at a time, the same sums in 16-bit multiply-adds: LB b
    // + LR r in one, LG g as (LG - 32767) g + 32767 g in the other (LG is
    // above the signed 16-bit range); exact in 32 bits.
    if (lb <= 32767 && lr <= 32767 && lg >= 32767 && lg - 32767 <= 32767) {
        const __m128i kbr = _mm_set1_epi32(int32_t((uint32_t(lr) << 16) | uint32_t(lb)));
        const __m128i kgg = _mm_set1_epi32(int32_t((uint32_t(32767) << 16) | uint32_t(lg - 32767)));
        const __m128i round = _mm_set1_epi32(32768), zero = _mm_setzero_si128(), off = _mm_set1_epi16(int16_t(yoff));
        const __m128i lo = _mm_set1_epi8(char(ymin)), hi = _mm_set1_epi8(char(ymax));
        const auto sum = [&](__m128i br, __m128i gg) {
            return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(br, kbr), _mm_madd_epi16(gg, kgg)), round),
                                  16);
        };
        const auto half = [&](__m128i vb, __m128i vg, __m128i vr) {
            const __m128i s0 = sum(_mm_unpacklo_epi16(vb, vr), _mm_unpacklo_epi16(vg, vg));
            const __m128i s1 = sum(_mm_unpackhi_epi16(vb, vr), _mm_unpackhi_epi16(vg, vg));
            return _mm_add_epi16(_mm_packs_epi32(s0, s1), off);
        };
        for (; x + 16 <= R; x += 16) {
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + (x - BX)));
            const __m128i vg = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + (x - BX)));
            const __m128i vr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + (x - BX)));
            const __m128i w0 =
                half(_mm_unpacklo_epi8(vb, zero), _mm_unpacklo_epi8(vg, zero), _mm_unpacklo_epi8(vr, zero));
            const __m128i w1 =
                half(_mm_unpackhi_epi8(vb, zero), _mm_unpackhi_epi8(vg, zero), _mm_unpackhi_epi8(vr, zero));
            const __m128i v = _mm_min_epu8(_mm_max_epu8(_mm_packus_epi16(w0, w1), lo), hi);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(yr + x), v);
        }
    }
#endif
    for (; x < R; ++x) {
        const int32_t v = yoff + ((lb * b[x - BX] + lg * g[x - BX] + lr * r[x - BX] + 32768) >> 16);
        yr[x] = uint8_t(v < ymin ? ymin : v > ymax ? ymax : v);
    }
}

// A block row's B, G and R added to the sums of the chroma samples it
// crosses (AFirst: the sums start with this row).
template <int SW, bool First>
void SumRow(int32_t AWidth, const uint8_t* __restrict b, const uint8_t* __restrict g, const uint8_t* __restrict r,
            int32_t* __restrict sb, int32_t* __restrict sg, int32_t* __restrict sr) {
    constexpr int bw = 1 << SW;
    const int32_t whole = AWidth >> SW;
    int32_t k = 0;
#if defined(__SSE2__)
    // Eight samples of two pixels at a time: the pairs' sums by a
    // multiply-add with ones.
    if constexpr (SW == 1) {
        const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
        const auto add = [&](const uint8_t* c, int32_t* o) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
            __m128i s0 = _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), ones);
            __m128i s1 = _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), ones);
            if (!First) {
                s0 = _mm_add_epi32(s0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(o)));
                s1 = _mm_add_epi32(s1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(o + 4)));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), s0);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 4), s1);
        };
        for (; k + 8 <= whole; k += 8)
            add(b + 2 * k, sb + k), add(g + 2 * k, sg + k), add(r + 2 * k, sr + k);
    }
#endif
    for (; k < whole; ++k) {
        int32_t vb = 0, vg = 0, vr = 0;
        for (int i = 0; i < bw; ++i)
            vb += b[bw * k + i], vg += g[bw * k + i], vr += r[bw * k + i];
        if (First)
            sb[k] = vb, sg[k] = vg, sr[k] = vr;
        else
            sb[k] += vb, sg[k] += vg, sr[k] += vr;
    }
    // The last sample, when the block ends inside it (the picture's edge).
    if (whole << SW < AWidth) {
        int32_t vb = 0, vg = 0, vr = 0;
        for (int32_t x = whole << SW; x < AWidth; ++x)
            vb += b[x], vg += g[x], vr += r[x];
        if (First)
            sb[whole] = vb, sg[whole] = vg, sr[whole] = vr;
        else
            sb[whole] += vb, sg[whole] += vg, sr[whole] += vr;
    }
}
template <bool First>
void AddToChromaSums(const TPlaneFormat& f, int32_t AWidth, const uint8_t* b, const uint8_t* g, const uint8_t* r,
                     TPlaneRows& W) {
    int32_t *sb = W.SB.data(), *sg = W.SG.data(), *sr = W.SR.data();
    if (f.ShiftW == 0)
        SumRow<0, First>(AWidth, b, g, r, sb, sg, sr);
    else if (f.ShiftW == 1)
        SumRow<1, First>(AWidth, b, g, r, sb, sg, sr);
    else
        SumRow<2, First>(AWidth, b, g, r, sb, sg, sr);
}

// The chroma samples c0 .. c1 - 1 of chroma row cy from the means of their
// pixels' colours (the sums of AddToChromaSums over ARows rows; the last
// sample of a block cut by the picture's edge has fewer columns), rounded:
// the 128 added first keeps the numerators above zero, so that the
// division (a shift for a count that is a power of two) rounds down. The
// numerators stay below 2^31 for the 16 pixels a sample has at most.
void ChromaFromSums(TPicturePlanes& P, const TPlaneFormat& f, const TPlaneMatrix& m, const TPlaneBlock& B, int cy,
                    int c0, int c1, int32_t ARows, const TPlaneRows& W) {
    const TChromaRow c = ChromaRow(P, f, cy);
    const int sw = f.ShiftW, bw = 1 << sw;
    const int32_t bcx = B.X >> sw, whole = B.X + B.Width <= (c1 << sw) ? c1 - 1 : c1;
    const auto one = [&](int cx, int32_t n) {
        const size_t k = size_t(cx - bcx);
        const int32_t base = (int32_t(128) << 16) * n + (n << 15);
        const int32_t nu = m.UB * W.SB[k] + m.UG * W.SG[k] + m.UR * W.SR[k] + base;
        const int32_t nv = m.VB * W.SB[k] + m.VG * W.SG[k] + m.VR * W.SR[k] + base;
        c.U[cx * c.Step] = uint8_t(Clamp(nu / (n << 16), m.CMin, m.CMax));
        c.V[cx * c.Step] = uint8_t(Clamp(nv / (n << 16), m.CMin, m.CMax));
    };
    // The samples of whole columns: one count, a shift (ARows and bw are
    // powers of two for every format here but a block cut by the bottom).
    const int32_t n = bw * ARows;
    int cx = c0;
    if ((n & (n - 1)) == 0 && c.Step == 1) {
        const int s = 16 + (n >= 16 ? 4 : n >= 8 ? 3 : n >= 4 ? 2 : n >= 2 ? 1 : 0);
        const int32_t base = (int32_t(128) << 16) * n + (n << 15);
        const int32_t ub = m.UB, ug = m.UG, ur = m.UR, vb = m.VB, vg = m.VG, vr = m.VR;
        const int32_t cmin = m.CMin, cmax = m.CMax;
        const int32_t* __restrict sb = W.SB.data() + (c0 - bcx);
        const int32_t* __restrict sg = W.SG.data() + (c0 - bcx);
        const int32_t* __restrict sr = W.SR.data() + (c0 - bcx);
        uint8_t* __restrict pu = c.U + c0;
        uint8_t* __restrict pv = c.V + c0;
        const int32_t count = std::max(whole - c0, 0);
        int32_t k = 0;
#if defined(__SSE2__)
        // Eight samples at a time in 16-bit multiply-adds (the sums fit in
        // 16 bits); a factor above the signed 16-bit range split in two.
        const int32_t du = ub > 32767 ? ub - 32767 : 0, dv = vr > 32767 ? vr - 32767 : 0;
        const auto pair = [](int32_t lo, int32_t hi) {
            return _mm_set1_epi32(int32_t((uint32_t(hi) << 16) | (uint32_t(lo) & 0xFFFF)));
        };
        const __m128i ku1 = pair(ub - du, ug), ku2 = pair(ur, du), kv1 = pair(vr - dv, vg), kv2 = pair(vb, dv);
        const __m128i vbase = _mm_set1_epi32(base), shift = _mm_cvtsi32_si128(s);
        const __m128i lo = _mm_set1_epi8(char(cmin)), hi = _mm_set1_epi8(char(cmax));
        const auto load16 = [](const int32_t* a) {
            return _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 4)));
        };
        const auto codes = [&](__m128i x, __m128i y, __m128i z, __m128i k1, __m128i k2) {
            // x k1.lo + y k1.hi + z k2.lo + x k2.hi for eight samples.
            const auto four = [&](__m128i a, __m128i b) {
                return _mm_sra_epi32(_mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(a, k1), _mm_madd_epi16(b, k2)), vbase),
                                     shift);
            };
            const __m128i c0 = four(_mm_unpacklo_epi16(x, y), _mm_unpacklo_epi16(z, x));
            const __m128i c1 = four(_mm_unpackhi_epi16(x, y), _mm_unpackhi_epi16(z, x));
            const __m128i v = _mm_packus_epi16(_mm_packs_epi32(c0, c1), _mm_setzero_si128());
            return _mm_min_epu8(_mm_max_epu8(v, lo), hi);
        };
        for (; k + 8 <= count; k += 8) {
            const __m128i b16 = load16(sb + k), g16 = load16(sg + k), r16 = load16(sr + k);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(pu + k), codes(b16, g16, r16, ku1, ku2));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(pv + k), codes(r16, g16, b16, kv1, kv2));
        }
#endif
        for (; k < count; ++k) {
            const int32_t u = (ub * sb[k] + ug * sg[k] + ur * sr[k] + base) >> s;
            const int32_t v = (vb * sb[k] + vg * sg[k] + vr * sr[k] + base) >> s;
            pu[k] = uint8_t(u < cmin ? cmin : u > cmax ? cmax : u);
            pv[k] = uint8_t(v < cmin ? cmin : v > cmax ? cmax : v);
        }
        cx = std::max(whole, c0);
    }
    for (; cx < c1; ++cx)
        one(cx, (cx < whole ? bw : B.X + B.Width - (cx << sw)) * ARows);
}

// The rows of a block that one chroma row covers.
struct TChromaGroup {
    int Cy;
    int32_t Row0, Row1; // block rows
};
TChromaGroup GroupOf(const TPlaneFormat& f, const TPlaneBlock& B, int ACy) {
    const int32_t r0 = (ACy << f.ShiftH) - B.Y;
    return {ACy, std::max(r0, 0), std::min(((ACy + 1) << f.ShiftH) - B.Y, B.Height)};
}

// A band of a block: whole chroma rows Cy0 .. Cy1 - 1 and the block rows
// they cover; the bands of a frame are drawn at once.
struct TBand {
    int Cy0 = 0, Cy1 = 0;
    int32_t Row0 = 0, Row1 = 0;
};
// Band AIndex of ACount, the chroma rows shared out as evenly as they go.
TBand BandOf(const TPlaneFormat& f, const TPlaneBlock& B, int AIndex, int ACount) {
    const int first = B.Y >> f.ShiftH, end = (B.Y + B.Height + (1 << f.ShiftH) - 1) >> f.ShiftH;
    const int64_t n = end - first;
    TBand band;
    band.Cy0 = first + int(n * AIndex / ACount);
    band.Cy1 = first + int(n * (AIndex + 1) / ACount);
    if (band.Cy0 < band.Cy1) band.Row0 = GroupOf(f, B, band.Cy0).Row0, band.Row1 = GroupOf(f, B, band.Cy1 - 1).Row1;
    return band;
}

// The region's pixels of a band back from planar rows of W (block rows):
// luma per pixel inside (L, T)-(R, Bt); chroma, for the samples whose
// top-left pixel lies inside, from the mean colour of the sample's pixels.
// AGrey: every pixel of the region is grey (R = G = B); a chroma sample
// whose pixels all lie in the region then comes out as 128 (the grey's
// colour differences are 0, and the matrix's rows round to sums far below
// half a code), so such samples are set without their sums.
void RgbRowsToPlanes(TPicturePlanes& P, const TPlaneFormat& f, const TPlaneMatrix& m, const TPlaneBlock& B,
                     TPlaneRows& W, int32_t L, int32_t T, int32_t R, int32_t Bt, bool AGrey, const TBand& ABand) {
    const int sw = f.ShiftW, sh = f.ShiftH, bw = 1 << sw, bh = 1 << sh;
    const int c0 = (L + bw - 1) >> sw, c1 = (R + bw - 1) >> sw;
    const int cy0 = std::max((T + bh - 1) >> sh, ABand.Cy0), cy1 = std::min((Bt + bh - 1) >> sh, ABand.Cy1);
    for (int32_t y = std::max(T - B.Y, ABand.Row0); y < std::min(Bt - B.Y, ABand.Row1); ++y)
        LumaFromRgb(P, m, B.X, B.Y + y, L, R, W.Blue(y), W.Green(y), W.Red(y));
    const bool inside = (R % bw == 0 || R == P.Width) && (Bt % bh == 0 || Bt == P.Height);
    const bool small = std::abs(m.UB + m.UG + m.UR) <= 128 && std::abs(m.VB + m.VG + m.VR) <= 128;
    if (AGrey && inside && small && c1 > c0) {
        for (int cy = cy0; cy < cy1; ++cy) {
            const TChromaRow c = ChromaRow(P, f, cy);
            if (c.Step == 1) {
                std::fill(c.U + c0, c.U + c1, uint8_t(128));
                std::fill(c.V + c0, c.V + c1, uint8_t(128));
            } else
                for (int cx = c0; cx < c1; ++cx)
                    c.U[cx * c.Step] = c.V[cx * c.Step] = 128;
        }
        return;
    }
    for (int cy = cy0; cy < cy1; ++cy) {
        const TChromaGroup g = GroupOf(f, B, cy);
        AddToChromaSums<true>(f, B.Width, W.Blue(g.Row0), W.Green(g.Row0), W.Red(g.Row0), W);
        for (int32_t y = g.Row0 + 1; y < g.Row1; ++y)
            AddToChromaSums<false>(f, B.Width, W.Blue(y), W.Green(y), W.Red(y), W);
        ChromaFromSums(P, f, m, B, cy, c0, c1, g.Row1 - g.Row0, W);
    }
}

// The band's rows of the block into planar rows of W.
void PlanesToRgbRows(const TPicturePlanes& P, const TPlaneFormat& f, const TPlaneMatrix& m, const TPlaneBlock& B,
                     TPlaneRows& W, const TBand& ABand) {
    for (int cy = ABand.Cy0; cy < ABand.Cy1; ++cy) {
        const TChromaGroup g = GroupOf(f, B, cy);
        ChromaShares(P, f, m, B, cy, W);
        for (int32_t y = g.Row0; y < g.Row1; ++y)
            RowToRgb(P, m, B, y, W, W.Blue(y), W.Green(y), W.Red(y));
    }
}

// Planar rows to and from the 24-bit working picture (blue first).
void RgbRowsToBitmap(TPlaneRows& W, int32_t AWidth, int32_t AHeight, plat::TBitmap& AWork) {
    for (int32_t y = 0; y < AHeight; ++y) {
        const uint8_t* __restrict b = W.Blue(y);
        const uint8_t* __restrict g = W.Green(y);
        const uint8_t* __restrict r = W.Red(y);
        uint8_t* __restrict o = AWork.ScanLine(y);
        for (int32_t x = 0; x < AWidth; ++x)
            o[3 * x] = b[x], o[3 * x + 1] = g[x], o[3 * x + 2] = r[x];
    }
}
void BitmapToRgbRows(const plat::TBitmap& AWork, int32_t AWidth, int32_t AHeight, TPlaneRows& W) {
    for (int32_t y = 0; y < AHeight; ++y) {
        uint8_t* __restrict b = W.Blue(y);
        uint8_t* __restrict g = W.Green(y);
        uint8_t* __restrict r = W.Red(y);
        const uint8_t* __restrict s = AWork.ScanLine(y);
        for (int32_t x = 0; x < AWidth; ++x)
            b[x] = s[3 * x], g[x] = s[3 * x + 1], r[x] = s[3 * x + 2];
    }
}

// The effects that change each pixel by its own colour alone, drawn on the
// planar rows in DrawEffect's order with its formulas: the channel maps
// (Lightness, Contrast and ShiftRGB), Saturation, GrayScale and
// InvertColors. Each map keeps its tables (the pixels past the last sixteen
// of a row, and amounts outside the ranges below); in the usual ranges the
// maps are also drawn by their formulas sixteen pixels at a time, with the
// same bytes as the tables.
struct TPixelStep {
    enum TKind { skMap, skSaturation, skGrey, skNegate, skHue, skNoise } Kind = skMap;
    enum TFormula { sfNone, sfLightUp, sfLightDown, sfContrast, sfShift } Formula = sfNone;
    uint8_t TB[256], TG[256], TR[256];
    int32_t Amount = 0;    // Saturation's amount; the formulas' amount; the hue turn; the noise's range
    int32_t Shift[3] = {}; // sfShift: blue, green, red, limited to -255 .. 255
};
struct TPixelSteps {
    TPixelStep Step[8];
    int Count = 0;
    void Add(TPixelStep::TKind AKind, int32_t AAmount = 0) {
        Step[Count].Kind = AKind;
        Step[Count].Formula = TPixelStep::sfNone;
        Step[Count++].Amount = AAmount;
    }
    TPixelStep& Map(const uint8_t* ATB, const uint8_t* ATG, const uint8_t* ATR, TPixelStep::TFormula AFormula,
                    int32_t AAmount) {
        TPixelStep& s = Step[Count++];
        s.Kind = TPixelStep::skMap;
        s.Formula = AFormula;
        s.Amount = AAmount;
        std::copy_n(ATB, 256, s.TB), std::copy_n(ATG, 256, s.TG), std::copy_n(ATR, 256, s.TR);
        return s;
    }
    void Lightness(int32_t A) {
        uint8_t t[256];
        BitmapEffects::LightnessTable(A, t);
        const bool formula = A >= -255 && A <= 255;
        Map(t, t, t, !formula ? TPixelStep::sfNone : A > 0 ? TPixelStep::sfLightUp : TPixelStep::sfLightDown, A);
    }
    void Contrast(int32_t A) {
        uint8_t t[256];
        BitmapEffects::ContrastTable(A, t);
        Map(t, t, t, A >= -255 && A <= 255 ? TPixelStep::sfContrast : TPixelStep::sfNone, A);
    }
    void Shift(int32_t AR, int32_t AG, int32_t AB) {
        uint8_t tr[256], tg[256], tb[256];
        BitmapEffects::ShiftTable(AR, tr), BitmapEffects::ShiftTable(AG, tg), BitmapEffects::ShiftTable(AB, tb);
        TPixelStep& s = Map(tb, tg, tr, TPixelStep::sfShift, 0);
        // Beyond 255 every channel ends at 0 or 255 either way.
        s.Shift[0] = std::clamp(AB, -255, 255), s.Shift[1] = std::clamp(AG, -255, 255);
        s.Shift[2] = std::clamp(AR, -255, 255);
    }
    // Three or more maps in a row cost less as one table (one look-up per
    // channel) than as passes of their formulas: such runs are joined.
    void JoinLongMapRuns() {
        int out = 0;
        for (int i = 0; i < Count;) {
            int j = i;
            while (j < Count && Step[j].Kind == TPixelStep::skMap)
                ++j;
            if (j - i >= 3) {
                TPixelStep joined = Step[i];
                for (int k = i + 1; k < j; ++k)
                    for (int v = 0; v < 256; ++v)
                        joined.TB[v] = Step[k].TB[joined.TB[v]], joined.TG[v] = Step[k].TG[joined.TG[v]],
                        joined.TR[v] = Step[k].TR[joined.TR[v]];
                joined.Formula = TPixelStep::sfNone;
                Step[out++] = joined;
                i = j;
            } else {
                Step[out++] = Step[i++];
            }
        }
        Count = out;
    }
    // Whether the last step leaves every pixel grey (R = G = B).
    bool EndsGrey() const { return Count > 0 && Step[Count - 1].Kind == TPixelStep::skGrey; }
};

// The steps of DrawEffect for ASettings; false when it draws anything else
// (an effect that looks at other pixels, the film). The noise is one of
// them: each pixel gets its own random offset, drawn from the generator of
// the thread that draws it.
bool PixelSteps(const TEffectSettings& S, TPixelSteps& A) {
    A.Count = 0;
    // Saturation's products stay in 32 bits.
    if (S.Saturation != 0 && (S.Saturation > (1 << 20) || S.Saturation < -(1 << 20))) return false;
    switch (S.Effect_ID) {
    case efNone:
    case efGrayscale:
    case efNegate:
    case efAegean:
    case efHoliday:
    case efSunkissed:
    case efVintage:
    case efNoise:
        break;
    default:
        return false;
    }
    if (S.Hue % 360 != 0) A.Add(TPixelStep::skHue, S.Hue);
    if (S.light != 0) A.Lightness(S.light);
    if (S.Contrast != 0) A.Contrast(S.Contrast);
    if (S.Saturation != 0) A.Add(TPixelStep::skSaturation, S.Saturation + 255);
    switch (S.Effect_ID) {
    case efGrayscale:
        A.Add(TPixelStep::skGrey);
        break;
    case efNegate:
        A.Add(TPixelStep::skNegate);
        break;
    case efAegean:
        A.Lightness(60);
        A.Shift(-50, 0, -50);
        A.Contrast(50);
        break;
    case efHoliday:
        A.Contrast(100);
        A.Shift(35, 0, -20);
        break;
    case efSunkissed:
        A.Add(TPixelStep::skGrey);
        A.Shift(60, 0, -60);
        break;
    case efVintage:
        A.Shift(100, 40, 20);
        break;
    case efNoise:
        A.Add(TPixelStep::skNoise, 30);
        break;
    default:
        break;
    }
    A.JoinLongMapRuns();
    return true;
}

// BitmapEffects::Saturation on planar rows: with w(i) = (i x A) >> 8 and
// the grey s div 3, c := clamp(w(c) + s div 3 - w(s div 3)).
template <typename TAmount>
void SaturationRowsOf(uint8_t* __restrict b, uint8_t* __restrict g, uint8_t* __restrict r, int32_t n, TAmount A) {
    for (int32_t x = 0; x < n; ++x) {
        const uint16_t s = uint16_t(b[x] + g[x] + r[x]);
        const int16_t s3 = int16_t(s / 3);
        const int32_t gs = s3 - ((int32_t(s3) * A) >> 8);
        b[x] = PeByte(((int32_t(int16_t(b[x])) * A) >> 8) + gs);
        g[x] = PeByte(((int32_t(int16_t(g[x])) * A) >> 8) + gs);
        r[x] = PeByte(((int32_t(int16_t(r[x])) * A) >> 8) + gs);
    }
}
void SaturationRows(uint8_t* b, uint8_t* g, uint8_t* r, int32_t n, int32_t A) {
    // The sliders' amounts fit in 16 bits: 16-bit products, with the same
    // 32-bit results.
    if (A >= -32768 && A <= 32767)
        SaturationRowsOf<int16_t>(b, g, r, n, int16_t(A));
    else
        SaturationRowsOf<int32_t>(b, g, r, n, A);
}

// One step one pixel at a time (the tables).
void PixelStepByTables(const TPixelStep& s, uint8_t* __restrict b, uint8_t* __restrict g, uint8_t* __restrict r,
                       int32_t n) {
    switch (s.Kind) {
    case TPixelStep::skMap:
        for (int32_t x = 0; x < n; ++x)
            b[x] = s.TB[b[x]], g[x] = s.TG[g[x]], r[x] = s.TR[r[x]];
        break;
    case TPixelStep::skSaturation:
        SaturationRows(b, g, r, n, s.Amount);
        break;
    case TPixelStep::skGrey:
        for (int32_t x = 0; x < n; ++x) {
            const uint8_t v = uint8_t(b[x] / 3 + g[x] / 3 + r[x] / 3);
            b[x] = g[x] = r[x] = v;
        }
        break;
    case TPixelStep::skNegate:
        for (int32_t x = 0; x < n; ++x)
            b[x] = uint8_t(255 - b[x]), g[x] = uint8_t(255 - g[x]), r[x] = uint8_t(255 - r[x]);
        break;
    case TPixelStep::skHue:
        HSLvarRows(b, g, r, n, s.Amount, 0, 0);
        break;
    case TPixelStep::skNoise: {
        // BitmapEffects::AddNoise: one offset for the pixel's three channels,
        // drawn for the whole row at once.
        thread_local std::vector<int32_t> kept;
        std::vector<int32_t>& offsets = kept;
        if (offsets.size() < size_t(n)) offsets.resize(size_t(n));
        int32_t* __restrict o = offsets.data();
        plat::RandomInts(s.Amount, o, size_t(n));
        const int32_t half = s.Amount >> 1;
        for (int32_t x = 0; x < n; ++x) {
            const int32_t d = o[x] - half;
            b[x] = uint8_t(std::clamp(b[x] + d, 0, 255)), g[x] = uint8_t(std::clamp(g[x] + d, 0, 255));
            r[x] = uint8_t(std::clamp(r[x] + d, 0, 255));
        }
        break;
    }
    }
}

#if defined(__SSE2__)
// F on the pixels 0 .. n - 1 of the rows sixteen at a time, as eight and
// eight in 16-bit lanes (blue, green, red); the pixels done.
template <class F> int32_t BySixteen(uint8_t* b, uint8_t* g, uint8_t* r, int32_t n, F f) {
    const __m128i zero = _mm_setzero_si128();
    int32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        uint8_t* rows[3] = {b + x, g + x, r + x};
        __m128i lo[3], hi[3];
        for (int c = 0; c < 3; ++c) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[c]));
            lo[c] = _mm_unpacklo_epi8(v, zero), hi[c] = _mm_unpackhi_epi8(v, zero);
        }
        f(lo), f(hi);
        for (int c = 0; c < 3; ++c)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[c]), _mm_packus_epi16(lo[c], hi[c]));
    }
    return x;
}

// One step on the rows sixteen pixels at a time (every value 0 .. 255
// before and after), by the formulas of the tables; the pixels done:
//   lightness up     c + ((255 - c) A) >> 8     (0 < A <= 255: no clamp needed)
//   lightness down   c - (c (-A)) >> 8          (-255 <= A < 0)
//   contrast         c -/+ |128 - c| A / 256    (- for c <= 126; the division toward zero)
//   shift            clamp(c + D)
//   saturation       as SaturationRows (|A| <= 2^14), clamped
//   grey             c div 3 as the high half of c x 21846 (exact up to 255)
int32_t PixelStepBySixteen(const TPixelStep& s, uint8_t* b, uint8_t* g, uint8_t* r, int32_t n) {
    const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(255);
    const auto clamp = [&](__m128i x) { return _mm_max_epi16(_mm_min_epi16(x, top), zero); };
    switch (s.Kind) {
    case TPixelStep::skMap:
        if (s.Formula == TPixelStep::sfLightUp) {
            const __m128i a = _mm_set1_epi16(int16_t(s.Amount));
            return BySixteen(b, g, r, n, [&](__m128i v[3]) {
                for (int c = 0; c < 3; ++c)
                    v[c] = _mm_add_epi16(v[c], _mm_srli_epi16(_mm_mullo_epi16(_mm_sub_epi16(top, v[c]), a), 8));
            });
        }
        if (s.Formula == TPixelStep::sfLightDown) {
            const __m128i a = _mm_set1_epi16(int16_t(-s.Amount));
            return BySixteen(b, g, r, n, [&](__m128i v[3]) {
                for (int c = 0; c < 3; ++c)
                    v[c] = _mm_sub_epi16(v[c], _mm_srli_epi16(_mm_mullo_epi16(v[c], a), 8));
            });
        }
        if (s.Formula == TPixelStep::sfContrast) {
            const __m128i a = _mm_set1_epi16(int16_t(std::abs(s.Amount))), c127 = _mm_set1_epi16(127);
            const __m128i c128 = _mm_set1_epi16(128), flip = s.Amount < 0 ? _mm_set1_epi16(-1) : zero;
            return BySixteen(b, g, r, n, [&](__m128i v[3]) {
                for (int c = 0; c < 3; ++c) {
                    const __m128i d = _mm_sub_epi16(v[c], c128);
                    const __m128i m = _mm_srli_epi16(_mm_mullo_epi16(_mm_max_epi16(d, _mm_sub_epi16(zero, d)), a), 8);
                    // Down (the step taken off) below 127, or up for an amount below 0.
                    const __m128i down = _mm_xor_si128(_mm_cmplt_epi16(v[c], c127), flip);
                    v[c] = clamp(_mm_add_epi16(v[c], _mm_sub_epi16(_mm_xor_si128(m, down), down)));
                }
            });
        }
        if (s.Formula == TPixelStep::sfShift) {
            const __m128i d[3] = {_mm_set1_epi16(int16_t(s.Shift[0])), _mm_set1_epi16(int16_t(s.Shift[1])),
                                  _mm_set1_epi16(int16_t(s.Shift[2]))};
            return BySixteen(b, g, r, n, [&](__m128i v[3]) {
                for (int c = 0; c < 3; ++c)
                    v[c] = clamp(_mm_add_epi16(v[c], d[c]));
            });
        }
        return 0;
    case TPixelStep::skSaturation: {
        if (s.Amount < -16384 || s.Amount > 16384) return 0;
        const __m128i a = _mm_set1_epi16(int16_t(s.Amount)), third = _mm_set1_epi16(21846);
        const auto scaled = [&](__m128i c) {
            return _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(c, a), 8), _mm_srli_epi16(_mm_mullo_epi16(c, a), 8));
        };
        return BySixteen(b, g, r, n, [&](__m128i v[3]) {
            const __m128i s3 = _mm_mulhi_epu16(_mm_add_epi16(_mm_add_epi16(v[0], v[1]), v[2]), third);
            const __m128i gs = _mm_sub_epi16(s3, scaled(s3));
            for (int c = 0; c < 3; ++c)
                v[c] = _mm_add_epi16(scaled(v[c]), gs); // clamped by the pack
        });
    }
    case TPixelStep::skGrey: {
        const __m128i third = _mm_set1_epi16(21846);
        return BySixteen(b, g, r, n, [&](__m128i v[3]) {
            const __m128i grey =
                _mm_add_epi16(_mm_add_epi16(_mm_mulhi_epu16(v[0], third), _mm_mulhi_epu16(v[1], third)),
                              _mm_mulhi_epu16(v[2], third));
            v[0] = v[1] = v[2] = grey;
        });
    }
    case TPixelStep::skNegate:
    case TPixelStep::skHue:
    case TPixelStep::skNoise:
        return 0; // pixel by pixel below
    }
    return 0;
}
#endif

// The steps on n pixels of planar rows, one pass each (the rows are short:
// they stay in the cache): sixteen at a time by the formulas where the step
// has one, the rest by the tables.
void DrawPixelSteps(const TPixelSteps& A, uint8_t* __restrict b, uint8_t* __restrict g, uint8_t* __restrict r,
                    int32_t n) {
    for (int i = 0; i < A.Count; ++i) {
        int32_t x = 0;
#if defined(__SSE2__)
        x = PixelStepBySixteen(A.Step[i], b, g, r, n);
#endif
        if (x < n) PixelStepByTables(A.Step[i], b + x, g + x, r + x, n - x);
    }
}

// BitmapEffects::MultiPassBlur (CrossBlur at 2, then at 1) on one channel's
// rows of a W x H window (rows AStride apart), in the same order in place:
// a row reads the row above as already blurred, its own row (at the edges)
// as written so far.
void CrossBlurChannel(uint8_t* APlane, int64_t AStride, int64_t W, int64_t H, int64_t d) {
    const auto lim = [](int64_t v, int64_t n) { return v < 0 ? 0 : v >= n ? n - 1 : v; };
    for (int64_t y = 0; y < H; ++y) {
        const uint8_t* up = APlane + lim(y - d, H) * AStride;
        const uint8_t* down = APlane + lim(y + d, H) * AStride;
        uint8_t* p = APlane + y * AStride;
        const auto columns = [&](int64_t x0, int64_t x1) {
            for (int64_t x = x0; x < x1; ++x) {
                const int64_t l = lim(x - d, W), r = lim(x + d, W);
                p[x] = uint8_t((down[r] + up[r] + down[l] + up[l]) >> 2);
            }
        };
        if (d < 1 || y < d || y + d >= H || W <= 2 * d) {
            columns(0, W);
            continue;
        }
        columns(0, d);
        uint8_t* __restrict o = p;
        const uint8_t* __restrict u = up;
        const uint8_t* __restrict w = down;
        for (int64_t x = d; x < W - d; ++x)
            o[x] = uint8_t((w[x + d] + u[x + d] + w[x - d] + u[x - d]) >> 2);
        columns(W - d, W);
    }
}

// The pass along a sharpened row: o[x] := clamp((t[x] - 16 AWeight
// o[x - 1]) / 128) from ALeft for o[-1]; the last value. Each pixel waits
// for the one before it, so a long row is cut into kChainLanes parts drawn
// side by side in 32-bit lanes, each part after the first from a guess of
// the pixel before it (the pass run over the few pixels before the part:
// a pixel takes an eighth of its left neighbour, a quarter or three eighths
// on the top and bottom rows, so a wrong start fades in a few pixels). Then each part in turn is drawn again from its
// true left neighbour until a pixel comes out as the guess gave it: from there on every pixel follows from the same one
// as guessed. The result is the pass pixel after pixel.
// One step of the pass: the pixel from its terms and its left neighbour.
inline int32_t SharpenChainStep(int32_t ATerms, int32_t AWeight, int32_t ALeft) {
    const int32_t v = (ATerms - 16 * AWeight * ALeft) / 128;
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

int32_t SharpenChainScalar(const int32_t* __restrict t, uint8_t* __restrict o, int64_t n, int32_t AWeight,
                           int32_t ALeft) {
    int32_t left = ALeft;
    for (int64_t x = 0; x < n; ++x) {
        left = SharpenChainStep(t[x], AWeight, left);
        o[x] = uint8_t(left);
    }
    return left;
}

#if defined(__SSE2__)
// Rows of four 32-bit values become columns.
inline void Transpose4(__m128i r[4]) {
    const __m128i a = _mm_unpacklo_epi32(r[0], r[1]), b = _mm_unpackhi_epi32(r[0], r[1]);
    const __m128i c = _mm_unpacklo_epi32(r[2], r[3]), d = _mm_unpackhi_epi32(r[2], r[3]);
    r[0] = _mm_unpacklo_epi64(a, c), r[1] = _mm_unpackhi_epi64(a, c);
    r[2] = _mm_unpacklo_epi64(b, d), r[3] = _mm_unpackhi_epi64(b, d);
}

constexpr int kChainLanes = 16;
constexpr int64_t kChainWarmUp = 4;

int32_t SharpenChain(const int32_t* t, uint8_t* o, int64_t n, int32_t AWeight, int32_t ALeft) {
    if (n < 8 * kChainLanes) return SharpenChainScalar(t, o, n, AWeight, ALeft);
    const int64_t part = (n + kChainLanes - 1) / kChainLanes;
    // The terms and the results lane by lane: step i of every part side by
    // side (parts past the row's end get zeros, their results unused).
    thread_local std::vector<int32_t> keptIn, keptOut;
    keptIn.assign(size_t(part * kChainLanes), 0);
    keptOut.resize(size_t(part * kChainLanes));
    int32_t* __restrict in = keptIn.data();
    int32_t* __restrict out = keptOut.data();
    // Four lanes and four steps at a time where the four parts are whole.
    const auto whole = [&](int j) { return (j + 4) * part <= n; };
    for (int j = 0; j < kChainLanes; j += 4) {
        int64_t i = 0;
        if (whole(j))
            for (; i + 4 <= part; i += 4) {
                __m128i r[4];
                for (int k = 0; k < 4; ++k)
                    r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + (j + k) * part + i));
                Transpose4(r);
                for (int k = 0; k < 4; ++k)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(in + (i + k) * kChainLanes + j), r[k]);
            }
        for (int k = j; k < j + 4; ++k) {
            const int64_t x0 = k * part, count = std::min(part, n - x0);
            for (int64_t q = i; q < count; ++q)
                in[q * kChainLanes + k] = t[x0 + q];
        }
    }
    alignas(16) int32_t start[kChainLanes];
    start[0] = ALeft;
    for (int j = 1; j < kChainLanes; ++j) {
        const int64_t x0 = std::min<int64_t>(j * part, n);
        const int64_t w0 = std::max<int64_t>(x0 - kChainWarmUp, 0);
        int32_t guess = w0 > 0 ? 128 : ALeft;
        for (int64_t x = w0; x < x0; ++x)
            guess = SharpenChainStep(t[x], AWeight, guess);
        start[j] = guess;
    }
    constexpr int kRegs = kChainLanes / 4;
    __m128i left[kRegs];
    for (int k = 0; k < kRegs; ++k)
        left[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(start + 4 * k));
    const __m128i top = _mm_set1_epi32(255), round = _mm_set1_epi32(127);
    const int shiftA = AWeight == 2 ? 5 : 4;
    for (int64_t i = 0; i < part; ++i) {
        const int32_t* ti = in + i * kChainLanes;
        int32_t* oi = out + i * kChainLanes;
        for (int k = 0; k < kRegs; ++k) {
            // 16 x weight x left for the weights 1, 2 and 3.
            __m128i m = _mm_slli_epi32(left[k], shiftA);
            if (AWeight == 3) m = _mm_add_epi32(m, _mm_slli_epi32(left[k], 5));
            __m128i v = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ti + 4 * k)), m);
            // The division by 128 toward zero, then 0 .. 255.
            v = _mm_srai_epi32(_mm_add_epi32(v, _mm_and_si128(_mm_srai_epi32(v, 31), round)), 7);
            v = _mm_andnot_si128(_mm_srai_epi32(v, 31), v);
            const __m128i over = _mm_cmpgt_epi32(v, top);
            v = _mm_or_si128(_mm_and_si128(over, top), _mm_andnot_si128(over, v));
            left[k] = v;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(oi + 4 * k), v);
        }
    }
    for (int j = 0; j < kChainLanes; j += 4) {
        int64_t i = 0;
        if (whole(j))
            for (; i + 4 <= part; i += 4) {
                __m128i r[4];
                for (int k = 0; k < 4; ++k)
                    r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + (i + k) * kChainLanes + j));
                Transpose4(r);
                // (Every value is 0 .. 255: the packs keep them.)
                const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(r[0], r[1]), _mm_packs_epi32(r[2], r[3]));
                alignas(16) uint8_t b[16];
                _mm_store_si128(reinterpret_cast<__m128i*>(b), bytes);
                for (int k = 0; k < 4; ++k)
                    std::memcpy(o + (j + k) * part + i, b + 4 * k, 4);
            }
        for (int k = j; k < j + 4; ++k) {
            const int64_t x0 = k * part, count = std::min(part, n - x0);
            for (int64_t q = i; q < count; ++q)
                o[x0 + q] = uint8_t(out[q * kChainLanes + k]);
        }
    }
    // Each part from its true left neighbour until a pixel meets its guess.
    for (int j = 1; j < kChainLanes; ++j) {
        const int64_t x0 = j * part;
        if (x0 >= n) break;
        int32_t left1 = o[x0 - 1];
        for (int64_t x = x0; x < n; ++x) {
            left1 = SharpenChainStep(t[x], AWeight, left1);
            if (o[x] == uint8_t(left1)) break;
            o[x] = uint8_t(left1);
        }
    }
    return o[n - 1];
}
#else
int32_t SharpenChain(const int32_t* t, uint8_t* o, int64_t n, int32_t AWeight, int32_t ALeft) {
    return SharpenChainScalar(t, o, n, AWeight, ALeft);
}
#endif

// BitmapEffects::Sharpen at 1 on pixels X0 .. X1 - 1 of row y of one
// channel's W x H window, in the same order in place (the row above and the
// pixel to the left read as already sharpened; ALeft is the pixel left of
// X0 as drawn, or for X0 = 0 the first pixel as it was). What does not
// depend on the pixel to the left (the pixel, the row above and the row
// below and the pixel to the right, as they are when the pixel is drawn) is
// summed first for the whole part into ATerms; the pass along the row then
// adds the left pixel, as many times as the sum reads it (the top and
// bottom rows read their own row above or below), to the same numerator.
void SharpenRowPart(uint8_t* APlane, int64_t AStride, int64_t W, int64_t H, int64_t y, int64_t X0, int64_t X1,
                    int32_t& ALeft, int32_t* __restrict ATerms) {
    const auto lim = [](int64_t v, int64_t n) { return v < 0 ? 0 : v >= n ? n - 1 : v; };
    const uint8_t* up = APlane + lim(y - 1, H) * AStride;
    const uint8_t* down = APlane + lim(y + 1, H) * AStride;
    uint8_t* p = APlane + y * AStride;
    const int32_t ups = up != p, downs = down != p;
    const int32_t weight = 1 + (1 - ups) + (1 - downs);
    const auto term = [&](int64_t x) {
        const int64_t l = lim(x - 1, W), r = lim(x + 1, W);
        const int32_t sum = ups * up[l] + up[x] + up[r] + p[r] + downs * down[l] + down[x] + down[r];
        ATerms[x - X0] = 256 * int32_t(p[x]) - 16 * sum;
    };
    const int64_t i0 = std::max<int64_t>(X0, 1), i1 = std::min(X1, W - 1);
    for (int64_t x = X0; x < std::min(i0, X1); ++x)
        term(x);
    {
        const uint8_t* __restrict u = up;
        const uint8_t* __restrict d = down;
        const uint8_t* q = p;
        int32_t* __restrict t = ATerms - X0;
        for (int64_t x = i0; x < i1; ++x)
            t[x] = 256 * int32_t(q[x]) -
                   16 * (ups * u[x - 1] + u[x] + u[x + 1] + q[x + 1] + downs * d[x - 1] + d[x] + d[x + 1]);
    }
    for (int64_t x = std::max(i1, i0); x < X1; ++x)
        term(x);
    ALeft = SharpenChain(ATerms, p + X0, X1 - X0, weight, ALeft);
}

// BitmapEffects::SketchEdges on rows Y0 .. Y1 - 1 of a window (rows
// AStride apart, W wide): the blue rows' edges, every channel set to the
// grey of the edge. APrevious is the blue value the row's first pixel is
// compared with (the last of the row above as it was, or the window's first
// pixel for its top row); ABelow the blue row under row Y1 - 1 as it was
// (null under the window's last row).
void SketchEdgeBand(uint8_t* AB, uint8_t* AG, uint8_t* AR, int64_t AStride, int64_t W, int64_t Y0, int64_t Y1,
                    int APrevious, const uint8_t* ABelow) {
    // The row's blue as it was (the pass writes over it), and the grey of
    // each pixel's larger step: 0, 60, 120, 180 or 255 as the step passes
    // 60, 35, 15 and 5, without branches (sixteen pixels at a time with
    // SSE2).
    thread_local std::vector<uint8_t> kept;
    std::vector<uint8_t>& row = kept;
    if (row.size() < size_t(W) + 1) row.resize(size_t(W) + 1);
    uint8_t* __restrict was = row.data();
    int previous = APrevious;
    for (int64_t y = Y0; y < Y1; ++y) {
        uint8_t* __restrict b = AB + y * AStride;
        uint8_t* __restrict g = AG + y * AStride;
        uint8_t* __restrict r = AR + y * AStride;
        const uint8_t* below = y + 1 < Y1 ? b + AStride : ABelow;
        was[0] = uint8_t(previous);
        std::copy_n(b, W, was + 1);
        previous = b[W - 1];
        const auto step = [](int v, int h, int d) {
            const int m = std::max(std::abs(v - h), d);
            return uint8_t(255 - 75 * (m > 5) - 60 * (m > 15) - 60 * (m > 35) - 60 * (m > 60));
        };
        int64_t x = 0;
#if defined(__SSE2__)
        // Sixteen at a time: the steps as unsigned differences, the grey
        // from the four thresholds' masks (m > k as max(m, k + 1) == m).
        {
            const auto load = [](const uint8_t* a) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(a)); };
            const auto diff = [](__m128i a, __m128i c) {
                return _mm_or_si128(_mm_subs_epu8(a, c), _mm_subs_epu8(c, a));
            };
            const auto above = [](__m128i m, int k) {
                return _mm_cmpeq_epi8(_mm_max_epu8(m, _mm_set1_epi8(char(k + 1))), m);
            };
            for (; x + 16 <= W; x += 16) {
                const __m128i v = load(was + x + 1);
                __m128i m = diff(v, load(was + x));
                if (below) m = _mm_max_epu8(m, diff(load(below + x), v));
                __m128i grey = _mm_set1_epi8(char(255));
                grey = _mm_sub_epi8(grey, _mm_and_si128(above(m, 5), _mm_set1_epi8(75)));
                grey = _mm_sub_epi8(grey, _mm_and_si128(above(m, 15), _mm_set1_epi8(60)));
                grey = _mm_sub_epi8(grey, _mm_and_si128(above(m, 35), _mm_set1_epi8(60)));
                grey = _mm_sub_epi8(grey, _mm_and_si128(above(m, 60), _mm_set1_epi8(60)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(b + x), grey);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(g + x), grey);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(r + x), grey);
            }
        }
#endif
        if (below) {
            const uint8_t* __restrict under = below;
            for (; x < W; ++x) {
                const int v = was[x + 1];
                b[x] = g[x] = r[x] = step(v, was[x], std::abs(int(under[x]) - v));
            }
        } else {
            for (; x < W; ++x)
                b[x] = g[x] = r[x] = step(was[x + 1], was[x], 0);
        }
    }
}

// ImagingOps' square filter of Closing on one channel's rows: per sample
// the maximum (AMax) or minimum over the square of radius ARadius limited
// to the window, as a row pass into ATemp and a column pass back; maxima
// and minima are exact in any order, so sixteen samples go at a time.
template <bool AMax>
void SquareChannel(uint8_t* APlane, int64_t AStride, int64_t W, int64_t H, int64_t ARadius,
                   std::vector<uint8_t>& ATemp) {
    const auto pick = [](uint8_t a, uint8_t c) { return AMax ? std::max(a, c) : std::min(a, c); };
    ATemp.resize(size_t(W) * size_t(H));
    const int64_t r = ARadius;
#if defined(__SSE2__)
    const auto pick16 = [](__m128i a, __m128i c) { return AMax ? _mm_max_epu8(a, c) : _mm_min_epu8(a, c); };
    const auto load = [](const uint8_t* a) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(a)); };
#endif
    for (int64_t y = 0; y < H; ++y) {
        const uint8_t* row = APlane + y * AStride;
        uint8_t* out = ATemp.data() + size_t(y) * size_t(W);
        const auto one = [&](int64_t x) {
            uint8_t v = row[x];
            for (int64_t i = std::max<int64_t>(0, x - r); i <= std::min(W - 1, x + r); ++i)
                v = pick(v, row[i]);
            out[x] = v;
        };
        int64_t x = 0;
        for (; x < std::min(r, W); ++x)
            one(x);
#if defined(__SSE2__)
        for (; x + 16 + r <= W; x += 16) {
            __m128i v = load(row + x - r);
            for (int64_t i = 1; i <= 2 * r; ++i)
                v = pick16(v, load(row + x - r + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), v);
        }
#endif
        for (; x < W; ++x)
            one(x);
    }
    for (int64_t y = 0; y < H; ++y) {
        const int64_t j0 = std::max<int64_t>(0, y - r), j1 = std::min(H - 1, y + r);
        uint8_t* out = APlane + y * AStride;
        const uint8_t* t = ATemp.data();
        int64_t x = 0;
#if defined(__SSE2__)
        for (; x + 16 <= W; x += 16) {
            __m128i v = load(t + size_t(j0) * size_t(W) + size_t(x));
            for (int64_t j = j0 + 1; j <= j1; ++j)
                v = pick16(v, load(t + size_t(j) * size_t(W) + size_t(x)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), v);
        }
#endif
        for (; x < W; ++x) {
            uint8_t v = t[size_t(j0) * size_t(W) + size_t(x)];
            for (int64_t j = j0 + 1; j <= j1; ++j)
                v = pick(v, t[size_t(j) * size_t(W) + size_t(x)]);
            out[x] = v;
        }
    }
}

// BitmapEffects::Emboss on one channel's rows: each sample with its
// partner one right and one down (limited to the window), the partner not
// written yet (the bottom row's partner is in the same row, to its right).
void EmbossChannel(uint8_t* APlane, int64_t AStride, int64_t W, int64_t H) {
    for (int64_t y = 0; y < H; ++y) {
        uint8_t* p = APlane + y * AStride;
        const uint8_t* q = y + 1 < H ? p + AStride : p;
        int64_t x = 0;
#if defined(__SSE2__)
        // (a + (255 - b)) >> 1 as the rounded-up mean less the odd bit.
        if (y + 1 < H) {
            const __m128i ones = _mm_set1_epi8(-1), one = _mm_set1_epi8(1);
            for (; x + 17 <= W; x += 16) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
                const __m128i c = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + x + 1)), ones);
                const __m128i v = _mm_sub_epi8(_mm_avg_epu8(a, c), _mm_and_si128(_mm_xor_si128(a, c), one));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(p + x), v);
            }
        }
#endif
        for (; x < W; ++x)
            p[x] = uint8_t((p[x] + (255 - q[std::min(x + 1, W - 1)])) >> 1);
    }
}

// BitmapEffects::Mosaic on one channel's rows: each tile takes the colour
// of the pixel a little right of and below its middle.
void MosaicChannel(uint8_t* APlane, int64_t AStride, int64_t W, int64_t H, int64_t TW, int64_t TH) {
    for (int64_t y0 = 0; y0 < H; y0 += TH) {
        const int64_t sy = std::min(y0 + TH / 2 + TH % 2, H - 1), y1 = std::min(y0 + TH, H);
        for (int64_t x0 = 0; x0 < W; x0 += TW) {
            const int64_t sx = std::min(x0 + TW / 2 + TW % 2, W - 1), x1 = std::min(x0 + TW, W);
            const uint8_t v = APlane[sy * AStride + sx];
            for (int64_t y = y0; y < y1; ++y)
                std::fill(APlane + y * AStride + x0, APlane + y * AStride + x1, v);
        }
    }
}

// The vignette picture resized to a W x H window (kept per thread for the
// last size: the same picture every frame); null when it cannot be made.
const plat::TBitmap* SizedVignette(int32_t W, int32_t H) {
    thread_local plat::TBitmap sized(0, 0, plat::pf24bit);
    thread_local int32_t sizedW = -1, sizedH = -1;
    if (W != sizedW || H != sizedH) {
        static const plat::TBitmap* source = [] {
            auto* v = new plat::TBitmap(0, 0, plat::pf24bit);
            MakeVignette(*v, 600, 400);
            return v;
        }();
        sizedW = sizedH = -1;
        if (!SmoothResize(*source, sized, W, H) || sized.PixelFormat() != plat::pf24bit || sized.Width() != W ||
            sized.Height() != H)
            return nullptr;
        sizedW = W, sizedH = H;
    }
    return &sized;
}
// The vignette multiplied into rows Y0 .. Y1 - 1 of channel AChannel (0
// blue) as the renderer multiplies it: c := v + (255 x (c x v div 255 - v)) >> 8.
void VignetteRows(uint8_t* APlane, int AChannel, int64_t AStride, int32_t W, int32_t Y0, int32_t Y1,
                  const plat::TBitmap& ASized) {
    for (int32_t y = Y0; y < Y1; ++y) {
        const uint8_t* v = ASized.ScanLine(y);
        uint8_t* p = APlane + y * AStride;
        for (int32_t x = 0; x < W; ++x) {
            const int base = v[3 * x + AChannel], over = p[x] * base / 255;
            p[x] = uint8_t(base + ((255 * (over - base)) >> 8));
        }
    }
}

// The old film's picture resized to the region's W x H as SmoothResize
// resizes it, one row at a time on any thread: the same operations in the
// same order (each of the two source rows weighted along the row, then the
// two weighted between them, rounded half to even), so every byte is the
// one SmoothResize gives (as long as neither is built with fused
// multiply-adds); the rows along x of the source rows a band uses are kept
// while its rows go down.
class TSizedFilm {
public:
    // False, and no film, when the picture is empty or the size is not.
    bool Prepare(const plat::TBitmap& APicture, int32_t W, int32_t H) {
        if (APicture.Empty() || W < 1 || H < 1) return false;
        FSource.Assign(APicture);
        FSource.SetPixelFormat(plat::pf24bit);
        FW = W, FH = H;
        const int32_t sw = FSource.Width(), sh = FSource.Height();
        FSy = double(sh) / H;
        const double sx = double(sw) / W;
        FX0.resize(size_t(W)), FX1.resize(size_t(W)), FWx.resize(size_t(W)), FWx1.resize(size_t(W));
        for (int32_t x = 0; x < W; ++x) {
            const double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, double(sw - 1));
            FX0[size_t(x)] = int32_t(fx) * 3, FX1[size_t(x)] = std::min(int32_t(fx) + 1, sw - 1) * 3;
            FWx[size_t(x)] = fx - int32_t(fx), FWx1[size_t(x)] = 1 - FWx[size_t(x)];
        }
        return true;
    }
    int32_t Width() const { return FW; }

    // A band's walk down the rows (its thread's own).
    class TCursor {
    public:
        explicit TCursor(const TSizedFilm& AFilm) : F(AFilm) {
            thread_local std::vector<double> kept[2];
            for (int i = 0; i < 2; ++i) {
                kept[i].resize(size_t(F.FW) * 3);
                H[i] = kept[i].data();
            }
        }
        // Row y of the sized picture into AOut: its blue, green and red
        // rows of W bytes one after the other.
        void Row(int32_t y, uint8_t* AOut) {
            const int32_t sh = F.FSource.Height();
            const double fy = std::clamp((y + 0.5) * F.FSy - 0.5, 0.0, double(sh - 1));
            const int32_t y0 = int32_t(fy), y1 = std::min(y0 + 1, sh - 1);
            const double wy = fy - y0, wy1 = 1 - wy;
            const double* h0 = Along(y0);
            const double* h1 = Along(y1);
            // nearbyint in the default rounding mode, for 0 <= v < 2^51.
            constexpr double kRound = 6755399441055744.0;
            int32_t i = 0;
#if defined(__SSE2__)
            // Two at a time, the same operations.
            const __m128d k = _mm_set1_pd(kRound), lo = _mm_setzero_pd(), hi = _mm_set1_pd(255.0);
            const __m128d a = _mm_set1_pd(wy1), b = _mm_set1_pd(wy);
            const auto four = [&](int32_t at) {
                __m128i q[2];
                for (int j = 0; j < 2; ++j) {
                    const __m128d v = _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(h0 + at + 2 * j), a),
                                                 _mm_mul_pd(_mm_loadu_pd(h1 + at + 2 * j), b));
                    q[j] = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(_mm_sub_pd(_mm_add_pd(v, k), k), lo), hi));
                }
                return _mm_unpacklo_epi64(q[0], q[1]);
            };
            for (; i + 8 <= 3 * F.FW; i += 8) {
                const __m128i w = _mm_packs_epi32(four(i), four(i + 4));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(AOut + i), _mm_packus_epi16(w, w));
            }
#endif
            for (; i < 3 * F.FW; ++i) {
                const double v = h0[i] * wy1 + h1[i] * wy;
                AOut[i] = uint8_t(std::clamp((v + kRound) - kRound, 0.0, 255.0));
            }
        }

    private:
        // Source row ARow weighted along x (one of the two kept).
        const double* Along(int32_t ARow) {
            for (int i = 0; i < 2; ++i)
                if (Rows[i] == ARow) return H[i];
            const int i = Rows[0] == Last ? 1 : 0;
            Rows[i] = Last = ARow;
            const uint8_t* s = F.FSource.ScanLine(ARow);
            double* h = H[i];
            for (int32_t x = 0; x < F.FW; ++x) {
                const size_t a = size_t(F.FX0[size_t(x)]), b = size_t(F.FX1[size_t(x)]);
                const double w = F.FWx[size_t(x)], w1 = F.FWx1[size_t(x)];
                for (int k = 0; k < 3; ++k)
                    h[k * F.FW + x] = s[a + size_t(k)] * w1 + s[b + size_t(k)] * w;
            }
            return h;
        }
        const TSizedFilm& F;
        double* H[2] = {nullptr, nullptr};
        int32_t Rows[2] = {-1, -1};
        int32_t Last = -1;
    };

private:
    plat::TBitmap FSource{0, 0, plat::pf24bit};
    int32_t FW = 0, FH = 0;
    double FSy = 1;
    std::vector<int32_t> FX0, FX1; // per column: the two source pixels' first bytes
    std::vector<double> FWx, FWx1; // and their weights
};

// A sized film row (its blue, green and red rows) multiplied into planar rows
// as the renderer multiplies the film in: c := f + (255 x (c x f div 255 - f)) >> 8.
void MultiplyFilmRow(const uint8_t* __restrict AFilm, uint8_t* __restrict b, uint8_t* __restrict g,
                     uint8_t* __restrict r, int32_t n) {
    uint8_t* const rows[3] = {b, g, r};
    for (int c = 0; c < 3; ++c) {
        uint8_t* __restrict p = rows[c];
        for (int32_t x = 0; x < n; ++x) {
            const int base = AFilm[c * n + x], over = p[x] * base / 255;
            p[x] = uint8_t(base + ((255 * (over - base)) >> 8));
        }
    }
}

// The colour amounts and the hue turn of S as pixel steps (the effect left
// out).
bool AmountSteps(const TEffectSettings& S, TPixelSteps& A) {
    TEffectSettings amounts = S;
    amounts.Effect_ID = efNone;
    return PixelSteps(amounts, A);
}

// The effects drawn on the region's rows after their pixel steps (the
// colour amounts, and the grey or the saturation of the effect): the blur,
// the sharpening, the pencil's edges, and the old film when it has no film
// (its saturation alone), the painting's closing, the relief, the mosaic
// and the vignette.
bool RowEffectSteps(const TEffectSettings& S, const TEffectFilm* AFilm, TPixelSteps& A) {
    switch (S.Effect_ID) {
    case efBlur:
    case efSharpen:
    case efPencilling:
    case efPainting:
    case efRelievo:
    case efVignette:
        break;
    case efMosaic: // tiles in frame pixels
        if (S.FrameScaleX != 1 || S.FrameScaleY != 1) return false;
        break;
    case efOldFilm:
        if (AFilm) return false;
        break;
    default:
        return false;
    }
    if (!AmountSteps(S, A)) return false;
    if (S.Effect_ID == efPencilling) A.Add(TPixelStep::skGrey);
    if (S.Effect_ID == efOldFilm) A.Add(TPixelStep::skSaturation, 60);
    return true;
}

// SketchEdgeBand on the window in up to ABands bands at once: what a band
// reads of its neighbours' rows (the blue row under it, the last blue value
// above it) is copied first, as it was.
void SketchEdgeBands(uint8_t* const APlanes[3], int64_t AStride, int64_t W, int64_t H, int ABands,
                     const TSlices& ASlices) {
    const int n = int(std::clamp<int64_t>(H / 16, 1, std::max(ABands, 1)));
    const auto rowOf = [&](int k) { return H * k / n; };
    // (Kept by the drawing thread; the bands' threads read them through the
    // references.)
    thread_local std::vector<uint8_t> keptBelow;
    thread_local std::vector<int> keptPrevious;
    std::vector<uint8_t>& below = keptBelow;
    std::vector<int>& previous = keptPrevious;
    below.resize(size_t(W) * size_t(n));
    previous.resize(size_t(n));
    previous[0] = APlanes[0][0];
    for (int k = 1; k < n; ++k) {
        const int64_t y = rowOf(k);
        std::copy_n(APlanes[0] + y * AStride, W, below.data() + size_t(k - 1) * size_t(W));
        previous[size_t(k)] = APlanes[0][(y - 1) * AStride + W - 1];
    }
    ASlices.Run(n, [&](int k) {
        SketchEdgeBand(APlanes[0], APlanes[1], APlanes[2], AStride, W, rowOf(k), rowOf(k + 1), previous[size_t(k)],
                       k + 1 < n ? below.data() + size_t(k) * size_t(W) : nullptr);
    });
}

// SharpenRowPart on every row of one channel's window, row after row.
void SharpenChannel(uint8_t* APlane, int64_t AStride, int64_t W, int64_t H) {
    thread_local std::vector<int32_t> kept;
    std::vector<int32_t>& terms = kept;
    terms.resize(size_t(W));
    for (int64_t y = 0; y < H; ++y) {
        int32_t left = APlane[y * AStride];
        SharpenRowPart(APlane, AStride, W, H, y, 0, W, left, terms.data());
    }
}

// The effect of RowEffectSteps on the rows' window (W x H from AAt, rows
// AStride apart), a channel per slice where the channels are drawn alone
// (the pencil in bands of rows); true when it leaves every pixel grey.
bool DrawRowEffect(int32_t AEffect, TPlaneRows& ARows, size_t AAt, int64_t AStride, int64_t W, int64_t H, int ABands,
                   const TSlices& ASlices) {
    uint8_t* const planes[3] = {ARows.PB + AAt, ARows.PG + AAt, ARows.PR + AAt};
    const auto channels = [&](const std::function<void(uint8_t*, int)>& ADraw) {
        ASlices.Run(3, [&](int c) { ADraw(planes[c], c); });
    };
    switch (AEffect) {
    case efBlur:
        channels([&](uint8_t* plane, int) {
            for (int32_t d = 2; d >= 1; --d)
                CrossBlurChannel(plane, AStride, W, H, d);
        });
        return false;
    case efSharpen:
        channels([&](uint8_t* plane, int) { SharpenChannel(plane, AStride, W, H); });
        return false;
    case efPencilling:
        SketchEdgeBands(planes, AStride, W, H, ABands, ASlices);
        return true;
    case efRelievo:
        channels([&](uint8_t* plane, int) { EmbossChannel(plane, AStride, W, H); });
        return false;
    case efMosaic:
        channels([&](uint8_t* plane, int) { MosaicChannel(plane, AStride, W, H, 20, 20); });
        return false;
    case efVignette: {
        // A pixel's own product: the rows in bands, every channel.
        const plat::TBitmap* sized = SizedVignette(int32_t(W), int32_t(H));
        if (sized)
            ASlices.Run(ABands, [&](int k) {
                const int32_t y0 = int32_t(H * k / ABands), y1 = int32_t(H * (k + 1) / ABands);
                for (int c = 0; c < 3; ++c)
                    VignetteRows(planes[c], c, AStride, int32_t(W), y0, y1, *sized);
            });
        return false;
    }
    case efPainting:
        // Closing at 2: the maxima, then the minima.
        channels([&](uint8_t* plane, int) {
            thread_local std::vector<uint8_t> temp;
            SquareChannel<true>(plane, AStride, W, H, 2, temp);
            SquareChannel<false>(plane, AStride, W, H, 2, temp);
        });
        return false;
    default:
        return false;
    }
}

// Below this many pixels a block is drawn in one slice (waking the pool
// costs more than it saves); a band has at least this many chroma rows.
constexpr int64_t kSlicedPixels = 32768;
constexpr int kBandChromaRows = 8;

// The bands a block is drawn in: one without a pool or for a small block,
// else up to the pool's threads of at least kBandChromaRows chroma rows.
int BandCount(const TPlaneFormat& f, const TPlaneBlock& B, const plat::TSlicePool* APool) {
    const int rows = ((B.Y + B.Height + (1 << f.ShiftH) - 1) >> f.ShiftH) - (B.Y >> f.ShiftH);
    if (!APool || APool->Threads() < 2 || int64_t(B.Width) * B.Height < kSlicedPixels) return 1;
    return std::clamp(rows / kBandChromaRows, 1, APool->Threads());
}

// ARow(band, row, b, g, r) on each of the region's rows of block B (row:
// the region's own, from 0), a few chroma rows at a time on each band's
// thread: the chunk turned into rows of R, G and B, ARow on its region rows
// (the pixels from the region's left edge), and with ABack the chunk back to
// the planes (AGrey: the region's pixels are grey). A chunk's rows stay in
// the thread's cache from the conversion to the way back, and the working
// rows hold those rows, not the region's.
template <class F>
void EachChunk(TPicturePlanes& P, const TPlaneFormat& f, const TPlaneBlock& B, int32_t l, int32_t t, int32_t r,
               int32_t b, plat::TSlicePool* APool, bool ABack, bool AGrey, F&& ARow) {
    constexpr int kChunkChromaRows = 8;
    const TPlaneMatrix m = MatrixOf(f);
    const int bands = BandCount(f, B, APool);
    TSlices{APool}.Run(bands, [&](int i) {
        const TBand band = BandOf(f, B, i, bands);
        for (int cy = band.Cy0; cy < band.Cy1; cy += kChunkChromaRows) {
            const int32_t y0 = std::max(cy << f.ShiftH, B.Y);
            const int32_t y1 = std::min(std::min(cy + kChunkChromaRows, band.Cy1) << f.ShiftH, B.Y + B.Height);
            const TPlaneBlock chunk{B.X, y0, B.Width, y1 - y0};
            const TBand whole = BandOf(f, chunk, 0, 1);
            TPlaneRows& w = ThreadRows();
            w.Size(chunk.Width, chunk.Height, (chunk.Width >> f.ShiftW) + 1);
            PlanesToRgbRows(P, f, m, chunk, w, whole);
            for (int32_t y = std::max(t, y0) - y0; y < std::min(b, y1) - y0; ++y)
                ARow(i, y0 + y - t, w.Blue(y) + (l - B.X), w.Green(y) + (l - B.X), w.Red(y) + (l - B.X));
            if (ABack) RgbRowsToPlanes(P, f, m, chunk, w, l, t, r, b, AGrey, whole);
        }
    });
}

// An effect of the pixel's own colour on block B, the film (when given)
// multiplied in first.
void DrawStepsInChunks(TPicturePlanes& P, const TPlaneFormat& f, const TPlaneBlock& B, int32_t l, int32_t t, int32_t r,
                       int32_t b, const TPixelSteps& steps, plat::TSlicePool* APool,
                       const TSizedFilm* AFilm = nullptr) {
    // A film cursor per band, made on the band's thread at its first row.
    std::vector<std::optional<TSizedFilm::TCursor>> films(AFilm ? size_t(BandCount(f, B, APool)) : 0);
    EachChunk(P, f, B, l, t, r, b, APool, true, steps.EndsGrey(),
              [&](int band, int32_t row, uint8_t* pb, uint8_t* pg, uint8_t* pr) {
                  if (AFilm) {
                      std::optional<TSizedFilm::TCursor>& film = films[size_t(band)];
                      if (!film) film.emplace(*AFilm);
                      thread_local std::vector<uint8_t> filmRow;
                      filmRow.resize(size_t(AFilm->Width()) * 3);
                      film->Row(row, filmRow.data());
                      MultiplyFilmRow(filmRow.data(), pb, pg, pr, r - l);
                  }
                  DrawPixelSteps(steps, pb, pg, pr, r - l);
              });
}

// One frame's drawing on the planes: the region, its block, the block's
// rows (the drawing thread's) and the bands they are drawn in.
struct TFrameDrawing {
    TPicturePlanes& P;
    const TPlaneFormat& F;
    TPlaneMatrix M;
    TPlaneBlock B;
    int32_t L, T, R, Bt; // the region, right and bottom excluded
    TPlaneRows& Owner;
    TSlices Slices;
    int Bands = 1;

    TFrameDrawing(TPicturePlanes& AP, const TPlaneFormat& AF, const TPlaneBlock& AB, int32_t AL, int32_t AT, int32_t AR,
                  int32_t ABt, plat::TSlicePool* APool)
        : P(AP), F(AF), M(MatrixOf(AF)), B(AB), L(AL), T(AT), R(AR), Bt(ABt), Owner(ThreadRows()), Slices{APool},
          Bands(BandCount(AF, AB, APool)) {
        Owner.Size(B.Width, B.Height, Chroma());
    }
    int32_t Chroma() const { return (B.Width >> F.ShiftW) + 1; }
    // ADraw(band, rows, band number) for every band, at once; rows are the
    // thread's working rows over the block's rows.
    void EachBand(const std::function<void(const TBand&, TPlaneRows&, int)>& ADraw) {
        Slices.Run(Bands, [&](int i) {
            TPlaneRows& w = ThreadRows();
            w.Share(Owner, Chroma());
            ADraw(BandOf(F, B, i, Bands), w, i);
        });
    }
    // The region's rows of a band (block rows).
    int32_t RegionRow0(const TBand& ABand) const { return std::max(T - B.Y, ABand.Row0); }
    int32_t RegionRow1(const TBand& ABand) const { return std::min(Bt - B.Y, ABand.Row1); }
    void ToRgb(const TBand& ABand, TPlaneRows& W) { PlanesToRgbRows(P, F, M, B, W, ABand); }
    void Back(const TBand& ABand, TPlaneRows& W, bool AGrey) {
        RgbRowsToPlanes(P, F, M, B, W, L, T, R, Bt, AGrey, ABand);
    }
    void Steps(const TPixelSteps& ASteps, const TBand& ABand, TPlaneRows& W) {
        for (int32_t y = RegionRow0(ABand); y < RegionRow1(ABand); ++y)
            DrawPixelSteps(ASteps, W.Blue(y) + (L - B.X), W.Green(y) + (L - B.X), W.Red(y) + (L - B.X), R - L);
    }
};

// Luma(r, g, b) of n pixels of planar rows into AOut. (With SSE2 eight at
// a time: the sum of products is exact in 32 bits, and (sum + 1/2) times
// the single-precision 0.001, truncated, is the integer quotient by 1000
// for every sum up to 255 x 1000: the product's error, below 3e-5 there,
// stays far inside the 0.0005 that the half keeps from a whole number.)
void LumaRow(const uint8_t* __restrict b, const uint8_t* __restrict g, const uint8_t* __restrict r, int32_t n,
             uint8_t* __restrict AOut) {
    int32_t x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), wrg = _mm_set_epi16(587, 299, 587, 299, 587, 299, 587, 299),
                  wb = _mm_set_epi16(0, 114, 0, 114, 0, 114, 0, 114);
    const __m128 half = _mm_set1_ps(0.5f), thousandth = _mm_set1_ps(0.001f);
    const auto quotient = [&](__m128i v) {
        return _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(v), half), thousandth));
    };
    for (; x + 8 <= n; x += 8) {
        const auto load8 = [&](const uint8_t* p) {
            return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + x)), zero);
        };
        const __m128i r16 = load8(r), g16 = load8(g), b16 = load8(b);
        const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(r16, g16), wrg),
                                         _mm_madd_epi16(_mm_unpacklo_epi16(b16, zero), wb));
        const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(r16, g16), wrg),
                                         _mm_madd_epi16(_mm_unpackhi_epi16(b16, zero), wb));
        const __m128i l16 = _mm_packs_epi32(quotient(lo), quotient(hi));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(AOut + x), _mm_packus_epi16(l16, zero));
    }
#endif
    for (; x < n; ++x)
        AOut[x] = uint8_t(Luma(r[x], g[x], b[x]));
}

// The thread's row of lumas for LumaRow (at least AWidth).
uint8_t* ThreadLumaRow(int32_t AWidth) {
    thread_local std::vector<uint8_t> row;
    if (row.size() < size_t(AWidth)) row.resize(size_t(AWidth));
    return row.data();
}

// The region of one frame's drawing in chunks (EachChunk): the planes,
// the block and the region in it, the pool, the steps drawn before the
// effect.
struct TChunkedRegion {
    TPicturePlanes& P;
    const TPlaneFormat& F;
    TPlaneBlock B;
    int32_t L, T, R, Bt; // the region, right and bottom excluded
    plat::TSlicePool* Pool;
    const TPixelSteps& Steps;
    int Bands() const { return BandCount(F, B, Pool); }
    int32_t Width() const { return R - L; }
    // ARow(band, b, g, r) on each of the region's rows after the steps.
    template <class Fn> void Each(bool ABack, bool AGrey, Fn&& ARow) {
        const int32_t n = Width();
        EachChunk(P, F, B, L, T, R, Bt, Pool, ABack, AGrey, [&](int band, int32_t, uint8_t* b, uint8_t* g, uint8_t* r) {
            DrawPixelSteps(Steps, b, g, r, n);
            ARow(band, b, g, r);
        });
    }
    // The same with the row's lumas after the steps: ARow(band, b, g, r, l).
    template <class Fn> void EachWithLumas(bool ABack, bool AGrey, Fn&& ARow) {
        const int32_t n = Width();
        Each(ABack, AGrey, [&](int band, uint8_t* b, uint8_t* g, uint8_t* r) {
            uint8_t* l = ThreadLumaRow(n);
            LumaRow(b, g, r, n, l);
            ARow(band, b, g, r, l);
        });
    }
};

// The luma histogram of the region's pixels after ASteps, band by band.
std::array<int64_t, 256> StepsAndHistogram(TChunkedRegion& D) {
    // Four counts per level, summed at the end: a run of one level then
    // does not wait for its own count at every pixel. (Kept by the drawing
    // thread; the bands' threads fill them through the reference.)
    using TCounts = std::array<std::array<uint32_t, 256>, 4>;
    thread_local std::vector<TCounts> kept;
    std::vector<TCounts>& bands = kept;
    bands.assign(size_t(D.Bands()), TCounts{});
    const int32_t n = D.Width();
    D.EachWithLumas(false, false, [&](int band, uint8_t*, uint8_t*, uint8_t*, const uint8_t* l) {
        TCounts& h4 = bands[size_t(band)];
        int32_t x = 0;
        for (; x + 4 <= n; x += 4)
            ++h4[0][l[x]], ++h4[1][l[x + 1]], ++h4[2][l[x + 2]], ++h4[3][l[x + 3]];
        for (; x < n; ++x)
            ++h4[0][l[x]];
    });
    std::array<int64_t, 256> hist{};
    for (const TCounts& h4 : bands)
        for (size_t v = 0; v < 256; ++v)
            hist[v] += int64_t(h4[0][v]) + h4[1][v] + h4[2][v] + h4[3][v];
    return hist;
}

// ConvertToBWThreshold (Otsu's threshold) on the region after its steps.
// (Each pass turns its chunks into rows anew and draws the steps again: the
// same rows, while they are in the cache.)
void DrawMonochrome(TChunkedRegion& D) {
    const int32_t t = OtsuThreshold(StepsAndHistogram(D), double(D.Width()) * double(D.Bt - D.T));
    const int32_t n = D.Width();
    D.EachWithLumas(true, true, [&](int, uint8_t* b, uint8_t* g, uint8_t* r, const uint8_t* l) {
        for (int32_t x = 0; x < n; ++x)
            b[x] = g[x] = r[x] = uint8_t(-int32_t(l[x] >= t));
    });
}

// WhiteBalance_AutoWhite on the region after its steps: the level from the
// histogram, the means of the pixels at or above it, the channel tables.
void DrawWhiteBalance(TChunkedRegion& D) {
    const int32_t level = WhiteLevel(StepsAndHistogram(D), int64_t(D.Width()) * int64_t(D.Bt - D.T));
    struct TSums {
        int64_t Sum[3] = {0, 0, 0};
        int64_t Count = 0;
    };
    thread_local std::vector<TSums> kept;
    std::vector<TSums>& bands = kept;
    bands.assign(size_t(D.Bands()), TSums{});
    const int32_t n = D.Width();
    D.EachWithLumas(false, false,
                    [&](int band, const uint8_t* b, const uint8_t* g, const uint8_t* r, const uint8_t* l) {
                        // The pixels at or above the level, without a branch per pixel.
                        uint32_t sb = 0, sg = 0, sr = 0, count = 0;
                        for (int32_t x = 0; x < n; ++x) {
                            const uint32_t in = -uint32_t(l[x] >= level);
                            sb += b[x] & in, sg += g[x] & in, sr += r[x] & in, count += in & 1;
                        }
                        TSums& s = bands[size_t(band)];
                        s.Sum[0] += sb, s.Sum[1] += sg, s.Sum[2] += sr;
                        s.Count += count;
                    });
    TSums all;
    for (const TSums& s : bands) {
        for (int k = 0; k < 3; ++k)
            all.Sum[k] += s.Sum[k];
        all.Count += s.Count;
    }
    uint8_t table[3][256];
    WhiteBalanceTables(all.Sum, all.Count, table);
    D.Each(true, false, [&](int, uint8_t* b, uint8_t* g, uint8_t* r) {
        uint8_t* const rows[3] = {b, g, r};
        for (int k = 0; k < 3; ++k) {
            uint8_t* __restrict p = rows[k];
            const uint8_t* t = table[k];
            for (int32_t x = 0; x < n; ++x)
                p[x] = t[p[x]];
        }
    });
}

// ConvertToBW_FloydSteinberg on the region after its steps: the steps in
// bands, then each pixel black or white, row after row, its error spread to
// the pixel right of it and the three below (each pixel follows from the
// ones before it), then the pixels back in bands.
void DrawParticles(TFrameDrawing& D, const TPixelSteps& ASteps) {
    D.EachBand([&](const TBand& band, TPlaneRows& W, int) {
        D.ToRgb(band, W);
        D.Steps(ASteps, band, W);
    });
    const int64_t w = D.R - D.L;
    const int32_t top = D.T - D.B.Y, bottom = D.Bt - D.B.Y, left = D.L - D.B.X;
    thread_local std::vector<int32_t> keptCur, keptNext;
    std::vector<int32_t>&cur = keptCur, &next = keptNext;
    cur.assign(size_t(w) + 2, 0);
    next.resize(size_t(w) + 2);
    const auto lumas = [&](int32_t y, std::vector<int32_t>& ARow) {
        const uint8_t *b = D.Owner.Blue(y) + left, *g = D.Owner.Green(y) + left, *r = D.Owner.Red(y) + left;
        int32_t* o = ARow.data() + 1;
        for (int64_t x = 0; x < w; ++x)
            o[x] += Luma(r[x], g[x], b[x]);
    };
    lumas(top, cur);
    for (int32_t y = top; y < bottom; ++y) {
        const bool more = y + 1 < bottom;
        std::fill(next.begin(), next.end(), 0);
        if (more) lumas(y + 1, next);
        uint8_t *b = D.Owner.Blue(y) + left, *g = D.Owner.Green(y) + left, *r = D.Owner.Red(y) + left;
        int32_t* __restrict c = cur.data() + 1;
        int32_t* __restrict n = next.data() + 1;
        // The share for the pixel to the right stays in a register; the
        // row's last pixel has none, and the last row gives none below.
        int32_t carry = 0;
        for (int64_t x = 0; x < w; ++x) {
            const int32_t old = c[x] + carry;
            // 255 from 128 on, without a branch (the choice follows the
            // picture's noise: a branch would be missed every other pixel).
            const int32_t out = ((127 - old) >> 31) & 255;
            const int32_t err = old - out;
            b[x] = g[x] = r[x] = uint8_t(out);
            carry = err * 7 / 16;
            if (more) {
                n[x - 1] += err * 3 / 16;
                n[x] += err * 5 / 16;
                n[x + 1] += err * 1 / 16;
            }
        }
        std::swap(cur, next);
    }
    D.EachBand([&](const TBand& band, TPlaneRows& W, int) { D.Back(band, W, true); });
}

} // namespace

bool DrawEffectOnPlanes(TPicturePlanes& P, const TEffectSettings& S, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                        TEffectFilm* AFilm, plat::TBitmap& AWork, plat::TSlicePool* APool) {
    return DrawEffectOnPlanesVia(P, S, X1, Y1, X2, Y2, AFilm, AWork, false, APool);
}

bool DrawEffectOnPlanesVia(TPicturePlanes& P, const TEffectSettings& S, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                           TEffectFilm* AFilm, plat::TBitmap& AWork, bool AThroughBitmap, plat::TSlicePool* APool) {
    if (!PlanesDrawable(P)) return false;
    if (!EffectChangesPicture(S)) return true;
    const TPlaneFormat& f = *FormatOf(P);
    // The region as DrawEffect limits it, and its block in whole chroma
    // samples.
    const int32_t l = std::clamp(X1, 0, P.Width - 1), t = std::clamp(Y1, 0, P.Height - 1);
    const int32_t r = std::clamp(X2, l + 1, P.Width), b = std::clamp(Y2, t + 1, P.Height);
    const TPlaneBlock B = ChromaAlignedBlock(P, l, t, r - l, b - t);
    if (B.Width <= 0 || B.Height <= 0) return false;
    TPixelSteps steps;
    if (!AThroughBitmap && PixelSteps(S, steps)) {
        DrawStepsInChunks(P, f, B, l, t, r, b, steps, APool);
        return true;
    }
    if (!AThroughBitmap && S.Effect_ID == efOldFilm && AFilm && AmountSteps(S, steps)) {
        // The film multiplied in first, then the amounts and the effect's
        // saturation: a pixel's own colour and the film's pixel over it.
        steps.Add(TPixelStep::skSaturation, 60);
        plat::TBitmap picture;
        thread_local TSizedFilm sized;
        const bool film = AFilm->NextPicture(picture) && sized.Prepare(picture, r - l, b - t);
        DrawStepsInChunks(P, f, B, l, t, r, b, steps, APool, film ? &sized : nullptr);
        return true;
    }
    if (!AThroughBitmap && (S.Effect_ID == efMonochrome || S.Effect_ID == efWhitebalance) && AmountSteps(S, steps)) {
        TChunkedRegion C{P, f, B, l, t, r, b, APool, steps};
        if (S.Effect_ID == efMonochrome)
            DrawMonochrome(C);
        else
            DrawWhiteBalance(C);
        return true;
    }
    TFrameDrawing D(P, f, B, l, t, r, b, APool);
    if (!AThroughBitmap && RowEffectSteps(S, AFilm, steps)) {
        // The effects of a few neighbours (after the colour amounts) on the
        // region's rows, as DrawEffect draws them on the region's picture:
        // every band's rows first.
        D.EachBand([&](const TBand& band, TPlaneRows& w, int) {
            D.ToRgb(band, w);
            D.Steps(steps, band, w);
        });
        const size_t at = size_t(t - B.Y) * size_t(B.Width) + size_t(l - B.X);
        const bool grey = DrawRowEffect(S.Effect_ID, D.Owner, at, B.Width, r - l, b - t, D.Bands, D.Slices);
        D.EachBand([&](const TBand& band, TPlaneRows& w, int) { D.Back(band, w, grey); });
    } else if (!AThroughBitmap && S.Effect_ID == efBWParticles && AmountSteps(S, steps)) {
        DrawParticles(D, steps);
    } else {
        D.EachBand([&](const TBand& band, TPlaneRows& w, int) { D.ToRgb(band, w); });
        if (AWork.PixelFormat() != plat::pf24bit) AWork.SetPixelFormat(plat::pf24bit);
        if (AWork.Width() != B.Width || AWork.Height() != B.Height) AWork.SetSize(B.Width, B.Height);
        RgbRowsToBitmap(D.Owner, B.Width, B.Height, AWork);
        DrawEffect(AWork, S, l - B.X, t - B.Y, r - B.X, b - B.Y, AFilm);
        BitmapToRgbRows(AWork, B.Width, B.Height, D.Owner);
        D.EachBand([&](const TBand& band, TPlaneRows& w, int) { D.Back(band, w, false); });
    }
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
