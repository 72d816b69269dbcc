// The windows of kx520-util in their start-up order: the main window MainWindow, then the message
// windows QuestionWindow and NoticeWindow. Members are constructed in declaration order and
// destroyed in reverse, so the message windows go before the main window that owns them.
#pragma once

#include "app/ui/main_window.h"
#include "app/ui/message_windows.h"

namespace kx::ui {

class AppWindows {
 public:
  // `core` and `lock` outlive the windows.
  AppWindows(Core& core, InstanceLock& lock, WindowOptions options);
  AppWindows(const AppWindows&) = delete;
  AppWindows& operator=(const AppWindows&) = delete;

  MainWindow mainWindow;
  QuestionWindow question;
  NoticeWindow notices;
};

}  // namespace kx::ui
