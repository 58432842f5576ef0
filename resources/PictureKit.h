// The shared painters of the picture generator (movanta-make-pictures).
// Each window area draws its pictures in its own file of this folder, with
// these painters and the palette of platform/qt/SkinStyle.h, and is called
// from the generator's main (MakePictures.cpp).
#pragma once

#include "platform/qt/SkinStyle.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QRectF>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

namespace pictures {

QColor Rgb(uint32_t v, int alpha = 255);
// Writes <folder>/<name>.png; false (and a line on stderr) when it cannot.
bool Save(const QImage& img, const std::string& folder, const char* name);

// A fully transparent ARGB picture of w x h.
QImage Transparent(int w, int h);
// A slider's knob drawn on the ground picture: an accent disc inset by
// `inset` on every side, with a ring of the text colour `ring` pixels wide.
QImage KnobDisc(QImage ground, double inset, double ring);
// Draws the closed polygon through the points, in order, as one path with
// the painter's pen and brush.
void DrawClosedPath(QPainter& p, std::initializer_list<QPointF> points);
// A soft shadow around a window rectangle of w x h (the back windows).
QImage ShadowPicture(int w, int h);
// Four frames of fw x fh side by side (normal, hover, down, disabled), each
// drawn by face(painter, frame rect, k).
QImage Strip(int fw, int fh, const std::function<void(QPainter&, QRectF, int)>& face);
// The accent colour of frame k of a strip.
uint32_t FaceColour(int k);
// A round face for frame k of a strip: r filled with `ground`, a disc of
// `disc` inset by `inset`, antialiased. The painter is left without pen and
// with the brush of the frame's mark (the disabled text colour on frame 3,
// else the main text colour), which is returned.
QColor RoundFace(QPainter& p, QRectF r, int k, double inset, uint32_t disc, uint32_t ground = skin::Panel);
// A rounded rectangle of the style's corner radius.
void Rounded(QPainter& p, QRectF r, uint32_t fill, uint32_t line);
// Strip faces: push button, check box, option button, close cross.
void ButtonFace(QPainter& p, QRectF r, int k);
void CheckFace(QPainter& p, QRectF r, int k);
void ToggleFace(QPainter& p, QRectF r, int k);
void CloseFace(QPainter& p, QRectF r, int k);
// A window background: the panel with a title band and a thin outline.
QImage Background(int w, int h);
QImage WaitAnimation(int frames, int fw, int fh);
QImage ProgressBar(int w, int h);
QImage DoneBadge(int size);

// The help window's pages (resources/HelpPictures.cpp).
bool SaveHelpPictures(const std::string& out);

} // namespace pictures

namespace pictures {
// The farewell program's window pictures, button strips and shadow
// (resources/FarewellPictures.cpp).
bool SaveFarewellPictures(const std::string& out);
// The subtitle choice dialog's pictures (resources/SubtitlePictures.cpp).
bool SaveSubtitlePictures(const std::string& out);
// The format menu: the profile tiles and format-button pictures of the
// catalogue, the "clearhistory" tile and the page tabs (ProfilePictures.cpp).
bool SaveProfilePictures(const std::string& out);

// The new-download window's pictures (resources/DownloadNewPictures.cpp).
bool SaveDownloadNewPictures(const std::string& out);

} // namespace pictures

namespace pictures {
// The converter window's pictures (resources/ConverterPictures.cpp).
bool SaveConverterPictures(const std::string& out);
} // namespace pictures

namespace pictures {
// The converter's task list rows (resources/TaskListPictures.cpp).
bool SaveTaskListPictures(const std::string& out);
// The output-parameter dialog's pictures (resources/SetPictures.cpp).
bool SaveSetPictures(const std::string& out);
// The download list window's background, rows, row icons and buttons
// (resources/DownloadListPictures.cpp).
bool SaveDownloadListPictures(const std::string& out);
} // namespace pictures

namespace pictures {
// The editing windows' pictures (resources/EditingPictures.cpp).
bool SaveEditingPictures(const std::string& out);
// The play window's pictures (resources/PlayPictures.cpp).
bool SavePlayPictures(const std::string& out);
// The trim window's pictures (resources/TrimPictures.cpp).
bool SaveTrimPictures(const std::string& out);
} // namespace pictures

namespace pictures {
// The preset watermark pictures in Example/ (resources/WatermarkPictures.cpp).
bool SaveWatermarkPresets(const std::string& out);
} // namespace pictures

namespace pictures {
// The program's icon: icons/hicolor/<n>x<n>/apps/movanta.png and the
// scalable movanta.svg; the default completion sound Complete.wav
// (resources/IconPictures.cpp).
bool SaveProgramIcons(const std::string& out);
bool SaveCompletionSound(const std::string& out);
} // namespace pictures
