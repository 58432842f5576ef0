// The farewell program's back window and its picture routines: the window
// layer's (platform/qt/BackWindow), the same as the main program's, so that
// it links none of the shell: a borderless window that shows the shadow
// picture with per-pixel alpha, takes no input and no focus, and stands 18
// pixels up and left of its window.
#pragma once

#include "platform/qt/BackWindow.h"

namespace farewell {

using ui::EResNotFound;
using ui::FindResourcePicture;
using ui::ResourceFolder;
using ui::Tmain_back;
using ui::YXForm_FromGraphic;
using ui::YXForm_FromResource;

} // namespace farewell
