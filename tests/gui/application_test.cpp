// The application object: an exception that escapes an event handler ends every event loop,
// the modal ones included, and is kept for main to show.
#include <QDialog>
#include <QTest>
#include <QTimer>
#include <stdexcept>

#include "app/ui/application.h"

namespace kx::ui {

class ApplicationTest : public QObject {
  Q_OBJECT

 public:
  explicit ApplicationTest(Application& app) : app_(app) {}

 private slots:
  void escapedExceptionEndsTheProgram();

 private:
  Application& app_;
};

void ApplicationTest::escapedExceptionEndsTheProgram() {
  bool dialogReturned = false;
  QTimer::singleShot(0, &app_, [&] {
    // A message window is open when the handler fails.
    QDialog dialog;
    QTimer::singleShot(50, &dialog, [] { throw std::runtime_error("out of memory for frames"); });
    dialog.exec();
    dialogReturned = true;
  });
  QTimer guard;  // ends the test instead of hanging should the loop survive
  guard.setSingleShot(true);
  connect(&guard, &QTimer::timeout, &app_, [] { QCoreApplication::exit(99); });
  guard.start(10000);

  QCOMPARE(QCoreApplication::exec(), 1);
  QVERIFY(dialogReturned);
  QCOMPARE(app_.escapedException(), QStringLiteral("out of memory for frames"));
}

}  // namespace kx::ui

int main(int argc, char** argv) {
  kx::ui::Application app(argc, argv);
  kx::ui::ApplicationTest test(app);
  return QTest::qExec(&test, argc, argv);
}

#include "application_test.moc"
