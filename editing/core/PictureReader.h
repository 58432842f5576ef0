#pragma once
#include <cstdint>
#include <string>
namespace plat { class TBitmap; }
namespace editing {
enum class TPictureRead { Ok, Unreadable, TooSmall, TooLarge };
// Reads a picture file (format from its content) into a 24-bit picture and a 24-bit grey mask of its alpha
// channel (white = opaque; all white without alpha), both of the picture's size. Anything but Ok leaves
// APicture and AMask as they were (the caller's old pictures stay valid).
TPictureRead ReadPictureAndMask(const std::string& AFileName, plat::TBitmap& APicture, plat::TBitmap& AMask);
// The open dialog's filter: AAllPictures with every extension the reader here opens, then one entry per format.
std::string PictureFileFilter(const std::string& AAllPictures);
}
