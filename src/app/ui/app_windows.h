// The windows of kx520-util in their start-up order: the main window TForm1, then the message
// windows TYesNoForm and TMessageFormVTX. Members are constructed in declaration order and
// destroyed in reverse, so the message windows go before the main window that owns them.
//
// The hidden TUInterface is the request engine's wait host and so exists before the Core; the
// creator makes it first.
#pragma once

#include "app/ui/form1.h"
#include "app/ui/message_forms.h"

namespace kx::ui {

class AppWindows {
 public:
  // `core` and `lock` outlive the windows.
  AppWindows(Core& core, InstanceLock& lock, WindowOptions options);
  AppWindows(const AppWindows&) = delete;
  AppWindows& operator=(const AppWindows&) = delete;

  TForm1 form1;
  TYesNoForm yesNoForm;
  TMessageFormVTX messageFormVTX;
};

}  // namespace kx::ui
