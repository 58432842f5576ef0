#include "media/FormatConvert.h"

#include "engine/FFEntryPoints.h"
#include "engine/MyUtils.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"

#include <cstring>

namespace {
// Bytes the scaler may write past a packed picture's last row.
constexpr size_t kScalerOverrun = 256;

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
    // The bitmap first; the buffer and the scaler contexts go with their
    // handles (each freed only while its library is bound).
    FBitmap.reset();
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

void TFormatConverter::ReleasePictures() {
    FDIB = {};
    FRGBPicture = {};
    FRGBPictureRef = nullptr;
    FRGBBuffer.reset();
    FRGBBufSize = 0;
    FtoRGB_convert_ctx.reset();
    FfromRGB_convert_ctx.reset();
    plat::TCanvasLock lock(FBitmap->Canvas());
    FBitmap->SetSize(0, 0);
}

void TFormatConverter::FetchScanLine() {
    // Another thread (a hook handler) may resize the bitmap meanwhile.
    plat::TCanvasLock lock(FBitmap->Canvas());
    FScanLine = FBitmap->Empty() ? nullptr : FBitmap->ScanLine(0);
}

// Converts width x height pixels between two formats through the cached
// scaler context; false with errText in LastErrMsg when there is no context.
bool TFormatConverter::Scale(ffh::SwsPtr& ctx, const uint8_t* const src[], const int srcLinesize[],
                             AVPixelFormat srcFmt, uint8_t* const dst[], const int dstLinesize[], AVPixelFormat dstFmt,
                             int width, int height, const char* errText) {
    // The scaler aborts the process on a format it does not know: ask first.
    if (ff::sws_isSupportedInput(srcFmt) <= 0 || ff::sws_isSupportedOutput(dstFmt) <= 0) {
        FLastErrMsg = errText;
        return false;
    }
    // The cached context is reused or freed by the call itself.
    ctx.reset(ff::sws_getCachedContext(ctx.release(), width, height, srcFmt, width, height, dstFmt, Fsws_flags, nullptr,
                                       nullptr, nullptr));
    if (!ctx) {
        FLastErrMsg = errText;
        return false;
    }
    if (ff::sws_scale(ctx.get(), src, srcLinesize, 0, height, dst, dstLinesize) < 0) {
        FLastErrMsg = plat::FormatC("%s: the conversion failed", errText);
        return false;
    }
    return true;
}

bool TFormatConverter::PictureToRGB(const uint8_t* const ASrcData[], const int ASrcLinesize[], AVPixelFormat ASrcFmt,
                                    int AWidth, int AHeight, bool ACopyToBitmap) {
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
        FRGBBufSize = 0;
        // The scaler's vector code may write a little past the last row of
        // a packed RGB picture: room for it after the picture.
        FRGBBuffer.reset(static_cast<uint8_t*>(ff::av_mallocz(size_t(size) + kScalerOverrun)));
        if (!FRGBBuffer) {
            FLastErrMsg = plat::FormatC("Cannot allocate the RGB picture buffer (%d bytes)", size);
            return false;
        }
        FRGBBufSize = size;
    }

    FRGBPicture = {};
    if (PictureFill(&FRGBPicture, FRGBBuffer.get(), FAVPixFmt, AWidth, AHeight) < 0) {
        FLastErrMsg = plat::FormatC("Invalid picture (%dx%d)", AWidth, AHeight);
        return false;
    }

    if (!Scale(FtoRGB_convert_ctx, ASrcData, ASrcLinesize, ASrcFmt, FRGBPicture.data, FRGBPicture.linesize, FAVPixFmt,
               AWidth, AHeight, "Cannot initialize the toRGB conversion context"))
        return false;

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
    // waits for it. That read is the one the copy uses.
    if (!RunInMainThread([this] { FetchScanLine(); }, FMainThreadSwitch)) {
        FLastErrMsg = "The bitmap's scan line could not be read on the main thread (the program is ending)";
        return false;
    }
    FBitmap->Canvas().Lock();
    const plat::TBitmap& bmp = *FBitmap;
    // Between the read and the lock another thread may have resized or
    // reallocated the bitmap: the copy goes ahead only when the bitmap still
    // matches the picture and still lies where the main thread found it.
    if (bmp.Width() != FDIB.bmWidth || bmp.Height() != FDIB.bmHeight || bmp.PixelFormat() != FBMPPixFmt ||
        bmp.RowBytes() < FDIB.bmWidthBytes || !FScanLine || bmp.Bits() != FScanLine) {
        // The text reads the bitmap: made before the lock goes.
        FLastErrMsg = plat::FormatC("The bitmap (%dx%d, %d bits) no longer matches the converted picture "
                                    "(%dx%d, %d bits)",
                                    bmp.Width(), bmp.Height(), plat::BitsPerPixel(bmp.PixelFormat()), FDIB.bmWidth,
                                    FDIB.bmHeight, FBitsPixel);
        FBitmap->Canvas().Unlock();
        return false;
    }
    return true;
}

bool TFormatConverter::CopyRows(bool toBitmap) {
    MOVANTA_ASSERT(FRGBPictureRef != nullptr);
    if (!PrepareBitmapCopy()) return false;
    const int64_t stride = FBitmap->RowStride();
    const int64_t rgbStride = FRGBPicture.linesize[0];
    const size_t rowBytes = size_t(rgbStride);
    for (int r = 0; r < FDIB.bmHeight; ++r) {
        uint8_t* bmpRow = FScanLine + r * stride;
        uint8_t* rgbRow = FRGBPicture.data[0] + r * rgbStride;
        if (toBitmap)
            std::memcpy(bmpRow, rgbRow, rowBytes);
        else
            std::memcpy(rgbRow, bmpRow, rowBytes);
    }
    FBitmap->Canvas().Unlock();
    return true;
}

bool TFormatConverter::RGBToBitmap() {
    return CopyRows(true);
}

bool TFormatConverter::BitmapToRGB() {
    return CopyRows(false);
}

bool TFormatConverter::RGBToPicture(uint8_t* const ADstData[], const int ADstLinesize[], AVPixelFormat ADstFmt,
                                    int AWidth, int AHeight) {
    MOVANTA_ASSERT(FRGBPictureRef != nullptr);
    if (!ADstData || !ADstLinesize || AWidth != FDIB.bmWidth || AHeight != FDIB.bmHeight) {
        FLastErrMsg = plat::FormatC("Picture size %dx%d differs from the converted picture (%dx%d)", AWidth, AHeight,
                                    FDIB.bmWidth, FDIB.bmHeight);
        return false;
    }
    return Scale(FfromRGB_convert_ctx, FRGBPictureRef->data, FRGBPictureRef->linesize, FAVPixFmt, ADstData,
                 ADstLinesize, ADstFmt, AWidth, AHeight, "Cannot initialize the fromRGB conversion context");
}
