// kx520-util: the desktop window of the KX520 Configuration Utility.
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>

#include "app/core.h"
#include "app/instance_lock.h"
#include "app/message_table.h"
#include "app/ui/app_windows.h"
#include "app/ui/application.h"
#include "app/ui/login_check.h"
#include "app/ui/termination_signals.h"
#include "common/clock.h"
#include "common/version.h"
#include "link/frame_capture.h"
#include "link/pcap_driver.h"
#include "protocol/console_wait_host.h"
#include "security/wep_marker.h"

namespace {

void ShowException(const QString& text) {
  std::fprintf(stderr, "kx520-util: %s\n", text.toLocal8Bit().constData());
  QMessageBox::critical(nullptr, QCoreApplication::applicationName(), text);
}

// What the command line asks for.
struct Arguments {
  QStringList interfaces;
  QString checkPasswordFile;  // the hidden unattended round trip (LoginCheck)
  QString capture;            // --capture: every frame sent and received, as pcap
  bool verbose = false;       // -v: diagnostic lines on the standard error
};

// Parses the command line; ends the program for --help, --version and a wrong command line.
Arguments ParseArguments(const QCoreApplication& app) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("The KX520 Configuration Utility: finds the KX520 bridges on the local "
                     "network and configures the one you log in to."));
  parser.addHelpOption();
  const QCommandLineOption interface(
      {QStringLiteral("i"), QStringLiteral("interface")},
      QStringLiteral("Look for bridges on network interface <name> only (may be repeated); "
                     "all usable Ethernet adapters by default."),
      QStringLiteral("name"));
  parser.addOption(interface);
  const QCommandLineOption capture(
      QStringLiteral("capture"),
      QStringLiteral("Write every frame sent and received into the pcap file <file> for a packet "
                     "analyser (created readable by you only: it holds the login password)."),
      QStringLiteral("file"));
  parser.addOption(capture);
  const QCommandLineOption verbose(
      {QStringLiteral("v"), QStringLiteral("verbose")},
      QStringLiteral("Print diagnostic lines (such as the adapters each search uses) on the "
                     "standard error."));
  parser.addOption(verbose);
  QCommandLineOption check(QStringLiteral("check-login"),
                           QStringLiteral("Log in to the first bridge found with the password "
                                          "in <file>, print its name, log out and end."),
                           QStringLiteral("file"));
  check.setFlags(QCommandLineOption::HiddenFromHelp);
  parser.addOption(check);
  const QCommandLineOption version(QStringLiteral("version"),
                                   QStringLiteral("Print the program's version and end."));
  parser.addOption(version);
  parser.process(app);
  if (parser.isSet(version)) {
    std::cout << "kx520-util " << kx::kProgramVersion << '\n';
    std::exit(0);
  }
  return {parser.values(interface), parser.value(check), parser.value(capture),
          parser.isSet(verbose)};
}

int Run(kx::ui::Application& app, kx::TerminationSignals& terminations) {
  const Arguments arguments = ParseArguments(app);
  std::unique_ptr<kx::ui::LoginCheck> loginCheck;
  if (!arguments.checkPasswordFile.isEmpty()) {
    QString error;
    std::optional<std::string> password = kx::ui::LoginCheck::ReadPassword(
        arguments.checkPasswordFile, terminations.descriptor(), error);
    if (!password) {
      std::fprintf(stderr, "kx520-util: %s\n", error.toLocal8Bit().constData());
      return 2;
    }
    loginCheck = std::make_unique<kx::ui::LoginCheck>(std::move(*password));
  }

  std::unique_ptr<kx::FrameCapture> capture;
  if (!arguments.capture.isEmpty()) {
    kx::CaptureError why;
    capture = kx::FrameCapture::Create(arguments.capture.toStdString(), why);
    if (!capture) {
      std::fprintf(stderr, "kx520-util: The capture file %s cannot be used: %s.\n",
                   arguments.capture.toLocal8Bit().constData(),
                   kx::DescribeCaptureError(why).c_str());
      return 1;
    }
  }
  // The default capture ring holds a whole segment's discovery answers.
  kx::PcapDriver pcapDriver;
  std::optional<kx::TappedDriver> tapped;
  if (capture) tapped.emplace(pcapDriver, *capture);
  kx::PacketDriver& driver = tapped ? static_cast<kx::PacketDriver&>(*tapped) : pcapDriver;
  kx::InstanceLock lock(kx::InstanceLock::DefaultPath());
  // The window never waits for a request (its engine driver runs them from the event loop): the
  // host only tells the engine the time.
  const kx::SteadyClock clock;
  kx::ConsoleWaitHost waitHost(clock);
  // The adapter's diagnostic lines go to the standard error, and only when asked for: the
  // standard output is the unattended round trip's result, and nothing else is printed on it.
  std::ostream nowhere(nullptr);
  std::ostream& diagnostics = arguments.verbose ? std::cerr : nowhere;
  kx::Core core(driver, waitHost, diagnostics);

  // SIGINT and SIGTERM close the main window as its close box does. One that arrives before the
  // window exists (while "Application is running." is shown) ends the program at once.
  kx::ui::MainWindow* mainWindow = nullptr;
  bool endedEarly = false;
  const auto signalNotifier = kx::ui::WatchTerminationSignals(terminations, [&] {
    if (mainWindow != nullptr) {
      mainWindow->close();
    } else {
      endedEarly = true;
      QCoreApplication::exit(0);
    }
  });

  kx::ui::WindowOptions options;
  options.programPath = QCoreApplication::applicationFilePath();
  // The message table is read at start-up, the one in the current folder first. No window shows
  // its text any more (the picture message box it named was never shown), so -v says which table
  // was found and how many texts it holds.
  const std::filesystem::path messageTablePath =
      kx::MessageTablePath(options.programPath.toStdString());
  diagnostics << "Message table " << messageTablePath.string() << ": "
              << kx::LoadMessageTable(messageTablePath).size() << " texts\n";
  options.wepMarker = kx::UserWepMarkerPlace(kx::UserFolderSourcesOfProcess());
  options.interfaces = arguments.interfaces;
  if (loginCheck) kx::ui::LoginCheck::RouteMessages(options, *loginCheck);
  kx::ui::AppWindows windows(core, lock, options);
  if (endedEarly) return 0;
  // Another instance runs: "Application is running." shows until it is closed, which ends the
  // loop (a seam that took the message has shown it already).
  if (windows.mainWindow.TerminateRequested()) return options.messageBox ? 0 : app.exec();
  mainWindow = &windows.mainWindow;
  if (loginCheck) loginCheck->Attach(windows.mainWindow);

  QObject::connect(&windows.mainWindow, &kx::ui::MainWindow::ended, &app,
                   [] { QCoreApplication::exit(0); });
  windows.mainWindow.show();
  const int code = app.exec();
  if (!app.escapedException().isEmpty()) {
    ShowException(app.escapedException());
    return 1;
  }
  if (loginCheck) return loginCheck->ExitCode();
  return code;
}

// True when the command line asks for the help text, which needs no window system.
bool AsksForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument == "-h" || argument == "--help" || argument == "-?") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (AsksForHelp(argc, argv)) {
    // Without opening the display, so the help also shows over ssh and in a build.
    QCoreApplication app(argc, argv);
    ParseArguments(app);  // prints the help and ends the program
    return 0;
  }
  kx::TerminationSignals terminations;
  kx::ui::Application app(argc, argv);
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
