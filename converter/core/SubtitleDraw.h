// Drawing the subtitle cue that is due at a frame's time into the frame: the
// conversion's video output hook (on the engine's worker thread) and the
// play window's preview (on the player's playback thread) call DrawSub.
//
// The text is drawn centred at the bottom of the picture (the cue's
// Alignment does not move it), wrapped at the picture's width, as an
// outline: a path of the glyphs stroked with an opaque dark grey pen
// (48, 48, 48) of width 5, then filled with the cue font's colour, with
// antialiasing. Several cues due at the same time are drawn as one text,
// each directly after the one before; the first due cue gives the font.
//
// Font: the cue font's family when it is installed; else the stand-ins of
// "微软雅黑" and "黑体" (the installed CJK face, WenQuanYi Micro Hei), else
// that of "Arial Black" (Liberation Sans, bold); bold, italic and underline
// as in the cue font. Size: SubtitlePixelSize.
//
// Drawing needs the application's QGuiApplication (the program's and the
// window tests' one); without it, on a bitmap that is not 24 or 32 bits, or
// when anything fails, the frame stays as it was. No toolkit header here.
#pragma once

#include "shell/model/MyType.h"

#include <cstdint>
#include <string>

namespace plat {
class TBitmap;
}

// The text size in pixels of a cue font of AFontSize points in a script of
// height AScale (0: none) on a picture APictureHeight rows high:
// round(size x height / scale), at most round(height x 0.05); without a
// scale round(height x 0.05).
int SubtitlePixelSize(int AFontSize, int AScale, int APictureHeight);

// The family a cue font name is drawn with (see above).
std::string SubtitleFontFamily(const std::string& AName);

// The texts of the cues due at APTS (microseconds) joined, and the index of
// the first due cue (-1: none). The search starts at the item's SubIndex
// and stops at the first cue that starts after APTS (SubIndex becomes 0).
std::string DueSubtitleText(TDVDItem& AItem, int64_t APTS, int& AFirstDue);

// Draws the item's cues due at APTS into bmp (nothing when the item's
// Subtitle_index is -1 or it has no cues).
void DrawSub(plat::TBitmap& bmp, int64_t APTS, TDVDItem& mydvddate);
