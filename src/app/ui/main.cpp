// kx520-util: the desktop window of the KX520 Configuration Utility.
#include <QMessageBox>
#include <QSocketNotifier>
#include <cstdio>
#include <exception>
#include <memory>

#include "app/core.h"
#include "app/instance_lock.h"
#include "app/ui/app_windows.h"
#include "app/ui/application.h"
#include "app/ui/termination_signals.h"
#include "app/ui/uinterface.h"
#include "link/pcap_driver.h"

namespace {

// The text goes to the standard error first, since the message box blocks until it is closed.
void ShowException(const QString& text) {
  std::fprintf(stderr, "kx520-util: %s\n", text.toLocal8Bit().constData());
  QMessageBox::critical(nullptr, QCoreApplication::applicationName(), text);
}

// Locals are destroyed in reverse order: the windows go before the core, and the core before the
// interface, lock and driver it was built after.
int Run(kx::ui::Application& app, kx::TerminationSignals& terminations) {
  kx::PcapDriver driver(kx::PcapDriverOptions{.bufferBytes = 256 * 1024});
  kx::InstanceLock lock(kx::InstanceLock::DefaultPath());
  kx::ui::TUInterface uif;
  kx::Core core(driver, uif);

  // SIGINT and SIGTERM close the main window as its close box does. One that arrives before the
  // window exists (while "Application is running." is shown) ends the program at once.
  kx::ui::TForm1* mainWindow = nullptr;
  bool endedEarly = false;
  const auto signalNotifier = kx::ui::WatchTerminationSignals(terminations, [&] {
    if (mainWindow != nullptr) {
      mainWindow->close();
    } else {
      // exit does nothing while no event loop runs, so the flag carries the request to the check
      // after the windows are built.
      endedEarly = true;
      QCoreApplication::exit(0);
    }
  });

  kx::ui::WindowOptions options;
  options.programPath = QCoreApplication::applicationFilePath();
  kx::ui::AppWindows windows(core, lock, options);
  if (windows.form1.TerminateRequested() || endedEarly) return 0;
  // Set only once start-up has passed; from here a signal closes the window instead of exiting.
  mainWindow = &windows.form1;

  QObject::connect(&windows.form1, &kx::ui::TForm1::Ended, &app, [] { QCoreApplication::exit(0); });
  windows.form1.show();
  const int code = app.exec();
  // An exception text kept by the application outranks the loop's own exit code.
  if (!app.escapedException().isEmpty()) {
    ShowException(app.escapedException());
    return 1;
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  kx::TerminationSignals terminations;
  kx::ui::Application app(argc, argv);
  // Set before Run, because ShowException uses the name as its caption. The handlers below run
  // while app still exists, which the message box needs.
  QCoreApplication::setApplicationName(QStringLiteral("KX520 Utility"));
  try {
    return Run(app, terminations);
  } catch (const std::exception& e) {
    ShowException(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    ShowException(QStringLiteral("Unknown exception"));
  }
  return 1;
}
