// LoginCheck: kx520-util's unattended round trip, for system tests and the demo's checks: after
// the first discovery it logs in to the first bridge of the list with the password read from a
// file, prints the bridge name that the Configuration page shows to the standard output, logs
// out, waits for the discovery that follows and closes the window.
//
// It drives the window through its own handlers, as a user would. Messages that would appear in
// message windows go to the standard error instead (see Options), and any of them makes the run
// fail. The password never appears in the program's arguments or its output.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>

namespace kx::ui {

class MainWindow;
struct WindowOptions;

class LoginCheck final : public QObject {
  Q_OBJECT

 public:
  // Reads the password from `passwordFile` (one line; its line end is not part of it) through
  // ReadSmallFile: a pipe or FIFO is read until its writer closes it, and a readable `cancel`
  // (the program's SIGINT and SIGTERM) ends that wait. Returns nullopt with `error` set when the
  // file cannot be read.
  static std::optional<std::string> ReadPassword(const QString& passwordFile, int cancel,
                                                 QString& error);

  // Turns the message windows of `options` into lines on the standard error that fail the run.
  // `check` must outlive the windows created with the options.
  static void RouteMessages(WindowOptions& options, LoginCheck& check);

  explicit LoginCheck(std::string password);
  ~LoginCheck() override;
  LoginCheck(const LoginCheck&) = delete;
  LoginCheck& operator=(const LoginCheck&) = delete;

  // Starts watching `form`'s discoveries; `form` outlives this object's use of it.
  void Attach(MainWindow& form);
  // 0 when the round trip went through, 1 otherwise.
  int ExitCode() const { return failed_ || !done_ ? 1 : 0; }

 private:
  enum class Step { kFirstDiscovery, kLoggingIn, kLoggedOut, kDone };
  void Fail(const QString& text);
  void OnDiscoveryFinished();
  void LogIn();
  // The login has ended: the bridge name is printed and the window logs out.
  void OnLoginFinished();

  MainWindow* form_ = nullptr;
  std::string password_;
  Step step_ = Step::kFirstDiscovery;
  bool failed_ = false;
  bool done_ = false;
};

}  // namespace kx::ui
