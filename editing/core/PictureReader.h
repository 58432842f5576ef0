// The watermark window's picture reader: a picture file of any format the
// toolkit's image reader opens, made into the 24-bit picture and the 24-bit
// grey alpha mask a picture watermark is built from, and the open dialog's
// filter that lists those formats.
//
// Limits
// ------
// The picture's size is read from the file's header before anything is
// decoded: a side above kMaxPictureSide or an area above kMaxPicturePixels is
// refused as TooLarge without decoding (a tiny file may claim 20000 x 20000),
// a side below 2 pixels as TooSmall. The reader's own allocation limit backs
// this up for formats whose header gives no size. A file the reader cannot
// decode, or a truncated one (the JPEG, GIF and BMP readers fill a cut-off
// picture with grey or black and say nothing: those files are checked for
// their end), is Unreadable.
//
// Format
// ------
// The format comes from the content; a file whose content names no format
// (TGA has no signature) is read by the format its extension names.
#pragma once
#include <cstdint>
#include <string>
namespace plat {
class TBitmap;
}
namespace editing {
enum class TPictureRead { Ok, Unreadable, TooSmall, TooLarge };
// Reads a picture file (format from its content) into a 24-bit picture and a 24-bit grey mask of its alpha
// channel (white = opaque; all white without alpha), both of the picture's size. Anything but Ok leaves
// APicture and AMask as they were (the caller's old pictures stay valid).
TPictureRead ReadPictureAndMask(const std::string& AFileName, plat::TBitmap& APicture, plat::TBitmap& AMask);
// The open dialog's filter: AAllPictures with every extension the reader here opens, then one entry per format.
std::string PictureFileFilter(const std::string& AAllPictures);

// The largest picture read: each side, and the area.
constexpr int32_t kMaxPictureSide = 8192;
constexpr int64_t kMaxPicturePixels = 40'000'000;
// The smallest: each side.
constexpr int32_t kMinPictureSide = 2;
} // namespace editing
