/*
 * Links the windows both ways: the message windows take the main window's address, then it
 * receives references to them.
 */
#include "app/ui/app_windows.h"

#include <utility>

namespace kx::ui {

AppWindows::AppWindows(Core& core, InstanceLock& lock, WindowOptions options)
    : mainWindow(core, lock, std::move(options)), question(&mainWindow), notices(&mainWindow) {
  mainWindow.AttachMessageWindows(notices, question);
}

}  // namespace kx::ui
