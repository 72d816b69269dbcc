#include "app/ui/app_windows.h"

#include <utility>

namespace kx::ui {

AppWindows::AppWindows(Core& core, InstanceLock& lock, WindowOptions options)
    : form1(core, lock, std::move(options)), yesNoForm(&form1), messageFormVTX(&form1) {
  form1.AttachMessageWindows(messageFormVTX, yesNoForm);
}

}  // namespace kx::ui
