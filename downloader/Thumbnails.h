// The downloader windows' thumbnail pictures: a picture file read by its
// content (bounded, so a crafted file cannot take the memory) and a picture
// fitted into a box on black, keeping its shape. Main thread (Qt painting).
#pragma once

#include <QImage>

#include <string>

namespace downloader {

// The picture in `file` (any format Qt reads, chosen by the content); a null
// image when it is no picture or would need more than 64 MiB.
QImage ReadThumbnailPicture(const std::string& file);

// `picture` scaled to fit sw x sh, centred on a black sw x sh image (halves
// rounded down). A null or empty picture is given back as it is.
QImage FitOnBlack(const QImage& picture, int sw, int sh);

} // namespace downloader
