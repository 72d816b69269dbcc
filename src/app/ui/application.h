// The application object of kx520-util: a QApplication that catches an exception escaping an
// event handler, keeps its text and ends the event loop, so that main can show it and end the
// program.
#pragma once

#include <QApplication>
#include <QString>

namespace kx::ui {

class Application final : public QApplication {
 public:
  Application(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;

  // The text of the exception that ended the event loop; empty when none did.
  const QString& escapedException() const { return escaped_; }

 private:
  QString escaped_;
};

}  // namespace kx::ui
