#pragma once

namespace pavora::platform {

// How the desktop recognises the app's windows. Both run on the main thread.

// Before GTK starts: the program name, which GTK turns into the windows' class (X11) and app id
// (Wayland). The desktop entry's StartupWMClass and file name carry the same id, so the menu and
// the dock group the window with its launcher.
void name_application();

// After GTK has started: the default icon of every window. The installed icon theme's icon when
// there is one (it follows the user's theme), else the same icon drawn from the copy built into
// the binary, so a window started from the build folder looks the same.
void set_default_window_icon();

}  // namespace pavora::platform
