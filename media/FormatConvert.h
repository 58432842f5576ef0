// The picture format converter: turns a decoded FFmpeg picture of any pixel
// format into an RGB picture and a bitmap of 8 to 32 bits per pixel, and the
// RGB picture back into a picture of a given pixel format, through FFmpeg's
// scaler (same width and height on both sides: only the format changes).
//
// Bit depths (BMPPixFmt, BitsPixel, the RGB picture's FFmpeg format). The
// FFmpeg formats are those whose memory layout equals the bitmap's
// (platform/Bitmap.h), so rows are copied byte for byte:
//   pf8bit   8   AV_PIX_FMT_BGR8      (3:3:2 codes; the bitmap gets the
//                                      matching palette)
//   pf15bit  16  AV_PIX_FMT_RGB555LE  (X1R5G5B5, blue in the low bits)
//   pf16bit  16  AV_PIX_FMT_RGB565LE  (R5G6B5, blue in the low bits)
//   pf24bit  24  AV_PIX_FMT_BGR24
//   pf32bit  32  AV_PIX_FMT_BGRA      (the bitmap's alpha counts: afDefined)
//
// The RGB picture lives in the converter's own buffer with unpadded rows
// (DIB().bmWidthBytes = width x bytes per pixel, which may be odd); the
// bitmap's rows are padded to 4 bytes. Row r of the picture is row r of the
// bitmap (ScanLine(r)), so the top of the picture is the top of the bitmap.
//
// The bitmap is public and reaches hook handlers, which may resize it or
// change its pixel format. RGBToBitmap and BitmapToRGB therefore check the
// bitmap against the converted picture under the bitmap's canvas lock and
// refuse to copy when its size or pixel format no longer match; RGBToPicture
// refuses a size other than the converted picture's.
//
// Threads: a converter belongs to one user and is called from that user's
// thread. Before each row copy the bitmap's first scan line is read on the
// main thread (RunInMainThread), so a worker that copies into or out of the
// bitmap waits for the main thread once per copy, unless the owner's
// main-thread switch (SetMainThreadSwitch) is off.
#pragma once

#include "engine/FFEntryPoints.h"
#include "engine/FFHandles.h"
#include "engine/FFUtils.h"
#include "engine/MyUtils.h"
#include "platform/Bitmap.h"

#include <cstdint>
#include <memory>
#include <string>

// The bitmap pixel formats a converter works with: pf8bit .. pf32bit.
using TBMPPixelFormat = plat::TPixelFormat;

class TFormatConverter {
public:
    TFormatConverter();
    ~TFormatConverter();
    TFormatConverter(const TFormatConverter&) = delete;
    TFormatConverter& operator=(const TFormatConverter&) = delete;

    plat::TBitmap* Bitmap() const { return FBitmap.get(); }

    // 8, 15, 16, 24 or 32; any other value raises plat::Exception
    // "Invalid BitsPixel %d" and keeps the format. Reads 16 after 15.
    int BitsPixel() const { return FBitsPixel; }
    void SetBitsPixel(int Value);
    // pf8bit .. pf32bit; any other value raises "Invalid PixelFormat %d".
    TBMPPixelFormat BMPPixFmt() const { return FBMPPixFmt; }
    void SetBMPPixFmt(TBMPPixelFormat Value);
    // The RGB picture's FFmpeg pixel format.
    AVPixelFormat AVPixFmt() const { return FAVPixFmt; }

    // Description of the RGB picture's memory after a conversion.
    plat::BITMAP* DIB() { return &FDIB; }
    TAVPicture* RGBPicture() { return &FRGBPicture; }
    // The RGB picture after a successful conversion; null before, after a
    // failure and after a format change.
    TAVPicture* RGBPictureRef() const { return FRGBPictureRef; }

    const std::string& LastErrMsg() const { return FLastErrMsg; }
    int sws_flags() const { return Fsws_flags; }
    void set_sws_flags(int Value) { Fsws_flags = Value; }

    // Converts the source picture into the RGB picture (and, with
    // ACopyToBitmap, into the bitmap). The bitmap takes the picture's size.
    bool PictureToRGB(const uint8_t* const ASrcData[], const int ASrcLinesize[], AVPixelFormat ASrcFmt, int AWidth,
                      int AHeight, bool ACopyToBitmap);
    // Copy the converted picture into the bitmap and back. A converted picture
    // must exist (an assertion failure otherwise). False with LastErrMsg when
    // the bitmap's size or pixel format differ from the converted picture's.
    bool RGBToBitmap();
    bool BitmapToRGB();
    // Converts the RGB picture into the destination planes, which must hold a
    // picture of AWidth x AHeight in ADstFmt; AWidth x AHeight must be the
    // converted picture's size.
    bool RGBToPicture(uint8_t* const ADstData[], const int ADstLinesize[], AVPixelFormat ADstFmt, int AWidth,
                      int AHeight);

    // Forgets the converted picture and takes the format of BMPPixFmt.
    void ResetFormat();
    // Frees the converted picture, the bitmap's pixels and the scaler
    // contexts (the next PictureToRGB makes them again): for a user that
    // stops converting while its pictures would stay held for long.
    void ReleasePictures();

    // The owning component's main-thread switch, handed to RunInMainThread
    // (null: only the process-wide switch counts).
    void SetMainThreadSwitch(const TMainThreadSwitch* sw) { FMainThreadSwitch = sw; }

private:
    void FetchScanLine();
    // Main-thread scan line fetch, then the canvas lock and the match check.
    bool PrepareBitmapCopy();
    // RGBToBitmap (toBitmap) and BitmapToRGB.
    bool CopyRows(bool toBitmap);
    bool Scale(ffh::SwsPtr& ctx, const uint8_t* const src[], const int srcLinesize[], AVPixelFormat srcFmt,
               uint8_t* const dst[], const int dstLinesize[], AVPixelFormat dstFmt, int width, int height,
               const char* errText);

    AVPixelFormat FAVPixFmt = AV_PIX_FMT_BGRA;
    int FBitsPixel = 32;
    std::unique_ptr<plat::TBitmap> FBitmap;
    uint8_t* FScanLine = nullptr;
    TBMPPixelFormat FBMPPixFmt = plat::pf32bit;
    plat::BITMAP FDIB{};
    ffh::AvMemPtr<uint8_t> FRGBBuffer;
    int FRGBBufSize = 0;
    TAVPicture FRGBPicture{};
    TAVPicture* FRGBPictureRef = nullptr;
    int Fsws_flags = SWS_BICUBIC;
    ffh::SwsPtr FtoRGB_convert_ctx;
    ffh::SwsPtr FfromRGB_convert_ctx;
    std::string FLastErrMsg;
    const TMainThreadSwitch* FMainThreadSwitch = nullptr;
};
