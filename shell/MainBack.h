// The back window of the skinned windows and its picture routines: the
// window layer's (platform/qt/BackWindow), which the farewell program
// shares; and the system's window animation setting.
#pragma once

#include "platform/qt/BackWindow.h"

namespace shell {

using ui::EResNotFound;
using ui::FindResourcePicture;
using ui::ResourceFolder;
using ui::Tmain_back;
using ui::YXForm_FromGraphic;
using ui::YXForm_FromResource;
// Whether top-level windows can show per-pixel alpha on this screen (the
// window layer's one detection of a compositing manager).
using ui::ScreenBlendsWindows;

// The system's minimise-and-restore animation setting. Linux desktops have
// no such switch: the value is kept for the session only.
bool GetWindowAnimation();
void SetWindowAnimation(bool on);

} // namespace shell
