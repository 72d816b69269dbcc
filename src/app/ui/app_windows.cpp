#include "app/ui/app_windows.h"

#include <utility>

namespace kx::ui {

AppWindows::AppWindows(Core& core, InstanceLock& lock, WindowOptions options)
    : form1(core, lock, std::move(options)),
      messageForm(form1.Messages(), &form1),
      yesNoForm(&form1),
      messageFormVTX(&form1) {
  form1.AttachMessageWindows(messageFormVTX, yesNoForm);
}

}  // namespace kx::ui
