// The program's place on the user's desktop, settled before the window
// toolkit starts: the platform it runs on, whether a display is there, and
// the icon and desktop file name its windows carry.
#pragma once

#include <string>

namespace program {

// Qt's platform is xcb unless the user set QT_QPA_PLATFORM (the shadow
// windows and the embedded player need X11; under Wayland that is XWayland).
// Then, for xcb, the X display is tried: false and `why` (what to do
// instead, naming the display) when it cannot be opened, so that the program
// can say so and end instead of aborting inside the toolkit.
bool PrepareDesktopSession(std::string& why);

// After the application object exists: the windows' icon (the installed
// hicolor icons of the resource folder) and the desktop file name
// (movanta.desktop), so that taskbars show the program's own icon.
void ApplyDesktopIdentity();

} // namespace program
