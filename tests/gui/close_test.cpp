// The ways the program ends and the single-instance guard.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QLabel>
#include <QTabWidget>

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cstdlib>

#include "app/ui/login_panel.h"
#include "app/ui/termination_signals.h"
#include "gui_rig.h"
#include "named_control.h"

namespace kx::ui::testing {

class CloseTest : public QObject {
  Q_OBJECT

 private slots:
  void everyWayOutClosesTheWindow_data();
  void everyWayOutClosesTheWindow();
  void secondInstanceIsRefusedWhileTheFirstRuns();
  void lockIsReleasedWhenItsHolderDies();
  void lockFileThatCannotBeTrustedDoesNotBlock();
  void lockFileLivesInTheRuntimeDirectory_data();
  void lockFileLivesInTheRuntimeDirectory();
};

void CloseTest::everyWayOutClosesTheWindow_data() {
  QTest::addColumn<QString>("way");
  QTest::newRow("close box") << "close box";
  QTest::newRow("Exit button") << "Exit";
  QTest::newRow("SIGTERM") << "SIGTERM";
  QTest::newRow("SIGINT") << "SIGINT";
}

void CloseTest::everyWayOutClosesTheWindow() {
  QFETCH(QString, way);
  TerminationSignals terminations;
  QVERIFY(terminations.descriptor() >= 0);
  GuiRig rig;
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  MainWindow& form = windows->mainWindow;
  const auto notifier = WatchTerminationSignals(terminations, [&form] { form.close(); });
  QSignalSpy ended(&form, &MainWindow::ended);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));

  if (way == "close box") {
    form.windowHandle()->close();
  } else if (way == "Exit") {
    // Exit is enabled once a discovery found a bridge; here it only has to close.
    Named<QPushButton>(&form, "exitButton")->setEnabled(true);
    QTest::mouseClick(Named<QPushButton>(&form, "exitButton"), Qt::LeftButton);
  } else {
    QCOMPARE(raise(way == "SIGTERM" ? SIGTERM : SIGINT), 0);
  }
  QTRY_COMPARE(ended.count(), 1);
  QVERIFY(!form.isVisible());
  // The window is gone for good: no discovery or status tick may start from it.
  QVERIFY(!Named<QTimer>(&form, "browseTimer")->isActive());
  QVERIFY(!Named<QTimer>(&form, "statusTimer")->isActive());
  // Nothing further comes from the event loop: a zero timer started now runs after anything the
  // close left pending.
  bool settled = false;
  QTimer::singleShot(0, [&settled] { settled = true; });
  QTRY_VERIFY(settled);
  QCOMPARE(ended.count(), 1);
}

void CloseTest::secondInstanceIsRefusedWhileTheFirstRuns() {
  GuiRig first;
  Shown firstShown;
  auto running = first.CreateWindows(firstShown);
  running->mainWindow.show();
  QVERIFY(QTest::qWaitForWindowExposed(&running->mainWindow));

  // The second instance uses the same lock file, as a second start of the program would.
  GuiRig second;
  InstanceLock secondLock(first.LockPath());
  Shown secondShown;
  AppWindows refused(second.core, secondLock, second.RecordingOptions(secondShown));

  QVERIFY(refused.mainWindow.TerminateRequested());
  QCOMPARE(secondShown.boxes.size(), std::size_t{1});
  QCOMPARE(secondShown.boxes.front().first, QStringLiteral("Message"));
  QCOMPARE(secondShown.boxes.front().second, QStringLiteral("Application is running."));

  // The first instance goes on as it was and still holds the guard.
  QVERIFY(!running->mainWindow.TerminateRequested());
  QVERIFY(running->mainWindow.isVisible());
  QVERIFY(Named<LoginPanel>(&running->mainWindow, "loginPanel")->isVisible());
  QVERIFY(Named<QTimer>(&running->mainWindow, "browseTimer")->isActive());
  QVERIFY(firstShown.boxes.empty());
  QVERIFY(first.lock.held());
  InstanceLock third(first.LockPath());
  QCOMPARE(third.TryAcquire(), LockResult::kHeldElsewhere);
}

void CloseTest::lockIsReleasedWhenItsHolderDies() {
  QTemporaryDir dir;
  const std::string path = dir.filePath(QStringLiteral("kx.lock")).toStdString();
  int ready[2];
  QCOMPARE(pipe(ready), 0);
  InstanceLock held(path);  // made before the fork: the child only locks and reports
  const pid_t child = fork();
  QVERIFY(child >= 0);
  if (child == 0) {
    const char verdict = held.TryAcquire() == LockResult::kAcquired ? 'y' : 'n';
    (void)!write(ready[1], &verdict, 1);
    for (;;)
      pause();  // killed by the parent
  }
  close(ready[1]);
  char verdict = 0;
  QCOMPARE(read(ready[0], &verdict, 1), ssize_t{1});
  close(ready[0]);
  QCOMPARE(verdict, 'y');

  InstanceLock mine(path);
  QCOMPARE(mine.TryAcquire(), LockResult::kHeldElsewhere);
  QVERIFY(!mine.held());
  kill(child, SIGKILL);  // a crash: nothing of the holder runs
  int status = 0;
  QCOMPARE(waitpid(child, &status, 0), child);
  QCOMPARE(mine.TryAcquire(), LockResult::kAcquired);
  QVERIFY(mine.held());
}

void CloseTest::lockFileThatCannotBeTrustedDoesNotBlock() {
  QTemporaryDir dir;
  // A directory that does not exist: the guard cannot decide, and says why.
  InstanceLock missing(dir.filePath(QStringLiteral("no/such/dir/kx.lock")).toStdString());
  QCOMPARE(missing.TryAcquire(), LockResult::kUnavailable);
  QVERIFY(!missing.error().empty());

  // A symbolic link planted where the lock file belongs is not followed.
  const QString target = dir.filePath(QStringLiteral("elsewhere"));
  const QString link = dir.filePath(QStringLiteral("kx.lock"));
  QCOMPARE(symlink(target.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
  InstanceLock planted(link.toStdString());
  QCOMPARE(planted.TryAcquire(), LockResult::kUnavailable);
  QVERIFY(!QFile::exists(target));

  // A lock file of another user cannot keep the program from starting.
  if (geteuid() != 0) QSKIP("giving a file to another user needs root");
  const QString foreign = dir.filePath(QStringLiteral("foreign.lock"));
  {
    QFile file(foreign);
    QVERIFY(file.open(QIODevice::WriteOnly));
  }
  QCOMPARE(chown(foreign.toLocal8Bit().constData(), 65534, 65534), 0);
  QCOMPARE(chmod(foreign.toLocal8Bit().constData(), 0666), 0);
  InstanceLock theirs(foreign.toStdString());
  QCOMPARE(theirs.TryAcquire(), LockResult::kUnavailable);
}

void CloseTest::lockFileLivesInTheRuntimeDirectory_data() {
  QTest::addColumn<bool>("runtimeDirExists");
  QTest::addColumn<bool>("runtimeDirSet");
  QTest::newRow("runtime directory") << true << true;
  QTest::newRow("runtime directory missing") << false << true;
  QTest::newRow("no runtime directory") << false << false;
}

void CloseTest::lockFileLivesInTheRuntimeDirectory() {
  QFETCH(bool, runtimeDirExists);
  QFETCH(bool, runtimeDirSet);
  QTemporaryDir dir;
  QTemporaryDir tmp;
  const QByteArray runtime = runtimeDirExists ? dir.path().toLocal8Bit()
                                              : dir.filePath(QStringLiteral("gone")).toLocal8Bit();
  const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
  const QByteArray savedTmp = qgetenv("TMPDIR");
  if (runtimeDirSet) {
    qputenv("XDG_RUNTIME_DIR", runtime);
  } else {
    qunsetenv("XDG_RUNTIME_DIR");
  }
  qputenv("TMPDIR", tmp.path().toLocal8Bit());
  const std::string path = InstanceLock::DefaultPath();
  const auto restore = [](const char* name, const QByteArray& value) {
    if (value.isNull()) {
      qunsetenv(name);
    } else {
      qputenv(name, value);
    }
  };
  restore("XDG_RUNTIME_DIR", savedRuntime);
  restore("TMPDIR", savedTmp);

  const std::string expected = runtimeDirExists ? runtime.toStdString() + "/kx520-util.lock"
                                                : tmp.path().toStdString() + "/kx520-util-" +
                                                      std::to_string(getuid()) + ".lock";
  QCOMPARE(path, expected);
}

}  // namespace kx::ui::testing

QTEST_MAIN(kx::ui::testing::CloseTest)
#include "close_test.moc"
