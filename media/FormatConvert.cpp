#include "media/FormatConvert.h"

#include "engine/MyUtils.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"

#include <cstring>

namespace {

struct TDepthRow {
    TBMPPixelFormat PixFmt;
    int BitsPixel;
    AVPixelFormat AVPixFmt;
};

// See the table at the head of FormatConvert.h.
constexpr TDepthRow kDepths[] = {
    {plat::pf8bit, 8, AV_PIX_FMT_BGR8},       {plat::pf15bit, 16, AV_PIX_FMT_RGB555LE},
    {plat::pf16bit, 16, AV_PIX_FMT_RGB565LE}, {plat::pf24bit, 24, AV_PIX_FMT_BGR24},
    {plat::pf32bit, 32, AV_PIX_FMT_BGRA},
};

const TDepthRow& DepthOf(TBMPPixelFormat pf) {
    for (const auto& d : kDepths)
        if (d.PixFmt == pf) return d;
    return kDepths[4];
}

bool ValidBMPPixFmt(TBMPPixelFormat pf) {
    return pf >= plat::pf8bit && pf <= plat::pf32bit;
}

} // namespace

TFormatConverter::TFormatConverter() : FBitmap(std::make_unique<plat::TBitmap>()) {
    FBMPPixFmt = plat::pf32bit;
    FBitmap->Canvas().SetBrushStyle(plat::bsClear);
    ResetFormat();
    Fsws_flags = SWS_BICUBIC;
}

TFormatConverter::~TFormatConverter() {
    FBitmap.reset();
    if (FRGBBuffer && ff::av_free) ff::av_free(FRGBBuffer);
    FRGBBuffer = nullptr;
    if (ff::sws_freeContext) {
        ff::sws_freeContext(FtoRGB_convert_ctx);
        ff::sws_freeContext(FfromRGB_convert_ctx);
    }
}

void TFormatConverter::SetBitsPixel(int Value) {
    TBMPPixelFormat pf;
    switch (Value) {
    case 8:
        pf = plat::pf8bit;
        break;
    case 15:
        pf = plat::pf15bit;
        break;
    case 16:
        pf = plat::pf16bit;
        break;
    case 24:
        pf = plat::pf24bit;
        break;
    case 32:
        pf = plat::pf32bit;
        break;
    default:
        throw plat::Exception(plat::FormatC("Invalid BitsPixel %d", Value));
    }
    // Compared by pixel format: BitsPixel reads 16 for both 15 and 16 bits.
    if (pf == FBMPPixFmt) return;
    FBMPPixFmt = pf;
    ResetFormat();
}

void TFormatConverter::SetBMPPixFmt(TBMPPixelFormat Value) {
    if (Value == FBMPPixFmt) return;
    if (!ValidBMPPixFmt(Value)) throw plat::Exception(plat::FormatC("Invalid PixelFormat %d", int(Value)));
    FBMPPixFmt = Value;
    ResetFormat();
}

void TFormatConverter::ResetFormat() {
    FDIB = {};
    FRGBPicture = {};
    FRGBPictureRef = nullptr;
    const TDepthRow& d = DepthOf(FBMPPixFmt);
    FBitsPixel = d.BitsPixel;
    FAVPixFmt = d.AVPixFmt;
    plat::TCanvasLock lock(FBitmap->Canvas());
    FBitmap->SetPixelFormat(FBMPPixFmt);
    if (FBMPPixFmt == plat::pf8bit) FBitmap->Palette() = plat::Palette332();
    FBitmap->SetAlphaFormat(FBitsPixel == 32 ? plat::afDefined : plat::afIgnored);
}

void TFormatConverter::FetchScanLine() {
    FScanLine = FBitmap->Empty() ? nullptr : FBitmap->ScanLine(0);
}

bool TFormatConverter::PictureToRGB(const uint8_t* const ASrcData[], const int ASrcLinesize[],
                                    AVPixelFormat ASrcFmt, int AWidth, int AHeight, bool ACopyToBitmap) {
    FRGBPictureRef = nullptr;
    if (!ASrcData || !ASrcLinesize || AWidth <= 0 || AHeight <= 0) {
        FLastErrMsg = plat::FormatC("Invalid picture (%dx%d)", AWidth, AHeight);
        return false;
    }
    int size = PictureGetSize(FAVPixFmt, AWidth, AHeight);
    if (size < 0) {
        FLastErrMsg = plat::FormatC("Invalid picture (%dx%d)", AWidth, AHeight);
        return false;
    }

    {
        plat::TCanvasLock lock(FBitmap->Canvas());
        FBitmap->SetSize(AWidth, AHeight);
    }

    if (!FRGBBuffer || FRGBBufSize < size) {
        if (FRGBBuffer) ff::av_free(FRGBBuffer);
        FRGBBufSize = 0;
        FRGBBuffer = static_cast<uint8_t*>(ff::av_malloc(size_t(size)));
        if (!FRGBBuffer) {
            FLastErrMsg = plat::FormatC("Cannot allocate the RGB picture buffer (%d bytes)", size);
            return false;
        }
        FRGBBufSize = size;
    }

    FRGBPicture = {};
    if (PictureFill(&FRGBPicture, FRGBBuffer, FAVPixFmt, AWidth, AHeight) < 0) {
        FLastErrMsg = plat::FormatC("Invalid picture (%dx%d)", AWidth, AHeight);
        return false;
    }

    // The scaler aborts the process on a format it does not know: ask first.
    if (ff::sws_isSupportedInput(ASrcFmt) <= 0) {
        FLastErrMsg = "Cannot initialize the toRGB conversion context";
        return false;
    }
    FtoRGB_convert_ctx = ff::sws_getCachedContext(FtoRGB_convert_ctx, AWidth, AHeight, ASrcFmt, AWidth,
                                                  AHeight, FAVPixFmt, Fsws_flags, nullptr, nullptr, nullptr);
    if (!FtoRGB_convert_ctx) {
        FLastErrMsg = "Cannot initialize the toRGB conversion context";
        return false;
    }
    if (ff::sws_scale(FtoRGB_convert_ctx, ASrcData, ASrcLinesize, 0, AHeight, FRGBPicture.data,
                      FRGBPicture.linesize) < 0) {
        FLastErrMsg = "Cannot convert the picture to RGB";
        return false;
    }

    FRGBPictureRef = &FRGBPicture;
    FDIB.bmType = 0;
    FDIB.bmWidth = AWidth;
    FDIB.bmHeight = AHeight;
    FDIB.bmWidthBytes = FRGBPicture.linesize[0];
    FDIB.bmPlanes = 1;
    FDIB.bmBitsPixel = uint16_t(FBitsPixel);
    FDIB.bmBits = FRGBPicture.data[0];

    if (ACopyToBitmap) return RGBToBitmap();
    return true;
}

bool TFormatConverter::PrepareBitmapCopy() {
    // The scan line is read on the main thread, before the canvas lock is
    // taken: a worker must not hold a lock the main thread may need while it
    // waits for it.
    if (!RunInMainThread([this] { FetchScanLine(); }, FMainThreadSwitch)) FScanLine = nullptr;
    FBitmap->Canvas().Lock();
    const plat::TBitmap& bmp = *FBitmap;
    if (bmp.Width() != FDIB.bmWidth || bmp.Height() != FDIB.bmHeight || bmp.PixelFormat() != FBMPPixFmt ||
        bmp.RowBytes() < FDIB.bmWidthBytes) {
        FBitmap->Canvas().Unlock();
        FLastErrMsg = plat::FormatC("The bitmap (%dx%d, %d bits) no longer matches the converted picture "
                                    "(%dx%d, %d bits)",
                                    bmp.Width(), bmp.Height(), plat::BitsPerPixel(bmp.PixelFormat()),
                                    FDIB.bmWidth, FDIB.bmHeight, FBitsPixel);
        return false;
    }
    // The bitmap may have been reallocated after the fetch.
    FScanLine = FBitmap->ScanLine(0);
    return true;
}

bool TFormatConverter::RGBToBitmap() {
    MOVANTA_ASSERT(FRGBPictureRef != nullptr);
    if (!PrepareBitmapCopy()) return false;
    const int64_t stride = FBitmap->RowStride();
    const size_t rowBytes = size_t(FRGBPicture.linesize[0]);
    for (int r = 0; r < FDIB.bmHeight; ++r)
        std::memcpy(FScanLine + r * stride, FRGBPicture.data[0] + int64_t(r) * FRGBPicture.linesize[0],
                    rowBytes);
    FBitmap->Canvas().Unlock();
    return true;
}

bool TFormatConverter::BitmapToRGB() {
    MOVANTA_ASSERT(FRGBPictureRef != nullptr);
    if (!PrepareBitmapCopy()) return false;
    const int64_t stride = FBitmap->RowStride();
    const size_t rowBytes = size_t(FRGBPicture.linesize[0]);
    for (int r = 0; r < FDIB.bmHeight; ++r)
        std::memcpy(FRGBPicture.data[0] + int64_t(r) * FRGBPicture.linesize[0], FScanLine + r * stride,
                    rowBytes);
    FBitmap->Canvas().Unlock();
    return true;
}

bool TFormatConverter::RGBToPicture(uint8_t* const ADstData[], const int ADstLinesize[],
                                    AVPixelFormat ADstFmt, int AWidth, int AHeight) {
    MOVANTA_ASSERT(FRGBPictureRef != nullptr);
    if (!ADstData || !ADstLinesize || AWidth != FDIB.bmWidth || AHeight != FDIB.bmHeight) {
        FLastErrMsg = plat::FormatC("Picture size %dx%d differs from the converted picture (%dx%d)", AWidth,
                                    AHeight, FDIB.bmWidth, FDIB.bmHeight);
        return false;
    }
    if (ff::sws_isSupportedOutput(ADstFmt) <= 0) {
        FLastErrMsg = "Cannot initialize the fromRGB conversion context";
        return false;
    }
    FfromRGB_convert_ctx = ff::sws_getCachedContext(FfromRGB_convert_ctx, AWidth, AHeight, FAVPixFmt, AWidth,
                                                    AHeight, ADstFmt, Fsws_flags, nullptr, nullptr, nullptr);
    if (!FfromRGB_convert_ctx) {
        FLastErrMsg = "Cannot initialize the fromRGB conversion context";
        return false;
    }
    if (ff::sws_scale(FfromRGB_convert_ctx, FRGBPictureRef->data, FRGBPictureRef->linesize, 0, AHeight,
                      ADstData, ADstLinesize) < 0) {
        FLastErrMsg = "Cannot convert the RGB picture";
        return false;
    }
    return true;
}
