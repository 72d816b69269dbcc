#include "app/ui/application.h"

#include <exception>

namespace kx::ui {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    if (escaped_.isEmpty()) escaped_ = QString::fromLocal8Bit(e.what());
  } catch (...) {
    if (escaped_.isEmpty()) escaped_ = QStringLiteral("Unknown exception");
  }
  // Every event loop ends, the modal ones included; main shows the text.
  QCoreApplication::exit(1);
  return false;
}

}  // namespace kx::ui
