// The Upgrade page's handlers in the real window, logged in to a simulated bridge on the virtual
// segment: Browse with its dialog seam, Upgrade with its progress and messages, and the window
// kept from logging out, applying, changing page or closing while the chunks are sent.
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "app/core.h"
#include "app/instance_lock.h"
#include "app/ui/app_windows.h"
#include "app/ui/main_window.h"
#include "app/ui/message_windows.h"
#include "link/virtual_segment.h"
#include "named_control.h"
#include "protocol/product_identity.h"
#include "protocol/settings.h"
#include "sim/factory_defaults.h"
#include "sim_rig.h"
#include "support/sim/simulated_bridges.h"

namespace kx::ui::testing {

namespace {

constexpr MacAddress kUtilityMac{0x00, 0x1b, 0x21, 0x3a, 0x4c, 0x5e};

std::vector<std::uint8_t> NewImage(std::uint32_t size, std::string_view version = "9.9.9") {
  return sim::BuildImage(size, version, "Dec 24 2007", "23:59:59", kBridgeVendor, kBridgeProduct);
}

// The window over a Core on the virtual segment, logged in to its one simulated bridge; every wait
// is on the virtual clock, so a bridge that falls silent costs no real time.
struct UpgradeRig {
  // Without `pauseSeam` the window pauses after an upgrade restart as the program does.
  explicit UpgradeRig(const std::function<void(sim::BridgeSettings&)>& adjust = {},
                      bool pauseSeam = true) {
    bridges.Add([&](sim::BridgeSettings& s) {
      s.restartTime = Millis(20);
      if (adjust) adjust(s);
    });
    WindowOptions options;
    options.notice = [this](const QString& text) { notices << text; };
    options.messageBox = [](const QString&, const QString&) {};
    options.openImageFile = [this](const QString& filter) {
      filters << filter;
      return nextChoice;
    };
    if (pauseSeam) {
      options.upgradePause = [this](Millis pause) {
        pauses.push_back(pause);
        segment.RunFor(pause);
      };
    }
    windows = std::make_unique<AppWindows>(core, lock, options);
    Named<QTimer>(&form(), "browseTimer")->stop();
    core.DiscoverBridges();
    loggedIn = core.LogIn(0, "admin").outcome == LoginOutcome::kLoggedIn;
  }

  MainWindow& form() { return windows->mainWindow; }
  QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
  QString WriteImage(const char* name, const std::vector<std::uint8_t>& bytes) const {
    std::ofstream(Path(name).toStdString(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return Path(name);
  }
  QString Shown(const char* label) { return Named<QLabel>(&form(), label)->text(); }

  QTemporaryDir dir;
  VirtualClock clock;
  VirtualSegment segment{clock};
  SimulatedBridges bridges{segment};
  VirtualAdapter& station = segment.AddAdapterStation("veth-a", kUtilityMac);
  std::ostringstream diagnostics;
  VirtualWindowHost host{clock};
  Core core{station, host, diagnostics};
  InstanceLock lock{dir.filePath(QStringLiteral("kx520-util.lock")).toStdString()};
  std::unique_ptr<AppWindows> windows;
  bool loggedIn = false;
  QStringList notices;
  QStringList filters;
  QString nextChoice;
  std::vector<Millis> pauses;
};

}  // namespace

class UpgradeTest : public QObject {
  Q_OBJECT

 private slots:
  void browseShowsTheChosenImage();
  void upgradeShowsProgressAndRestartsTheBridge();
  void upgradeDuringAStatusReadStartsAfterIt();
  void restartFollowsTheSuccessMessage();
  void windowIsLockedWhileChunksAreSent();
  void bridgeThatAlwaysWantsARestartFails();
  void pauseAfterARestartLeavesTheWindowLocked();
  void transferCutShortSaysWhatTheFlashHolds_data();
  void transferCutShortSaysWhatTheFlashHolds();
};

void UpgradeTest::browseShowsTheChosenImage() {
  UpgradeRig rig;
  QVERIFY(rig.loggedIn);
  auto* path = Named<QLineEdit>(&rig.form(), "imagePathEdit");

  rig.nextChoice = rig.WriteImage("a.bin", NewImage(2000, "2.0.1"));
  rig.form().onBrowseClicked();
  QCOMPARE(rig.filters, QStringList{QStringLiteral("Img files (*.bin *.BIN)")});
  QCOMPARE(path->text(), rig.nextChoice);
  QCOMPARE(rig.Shown("chosenVersionValue"), QStringLiteral("2.0.1"));
  QCOMPARE(rig.Shown("chosenDateValue"), QStringLiteral("Dec 24 2007"));

  // Cancelling the dialog checks the path in the field again and refreshes the labels.
  rig.WriteImage("a.bin", NewImage(2000, "2.0.2"));
  rig.nextChoice.clear();
  rig.form().onBrowseClicked();
  QCOMPARE(rig.Shown("chosenVersionValue"), QStringLiteral("2.0.2"));

  // A file that is no image, or cannot be opened: the message, the field emptied, labels kept.
  for (const QString& bad :
       {rig.WriteImage("bad.bin", std::vector<std::uint8_t>(600, 1)), rig.Path("missing.bin")}) {
    rig.notices.clear();
    rig.nextChoice = bad;
    rig.form().onBrowseClicked();
    QCOMPARE(rig.notices, QStringList{QStringLiteral("Invalid Firmware File!!")});
    QVERIFY(path->text().isEmpty());
    QCOMPARE(rig.Shown("chosenVersionValue"), QStringLiteral("2.0.2"));
  }
  // An empty field and a cancelled dialog: nothing happens.
  rig.notices.clear();
  rig.nextChoice.clear();
  rig.form().onBrowseClicked();
  QVERIFY(rig.notices.isEmpty());
}

void UpgradeTest::upgradeShowsProgressAndRestartsTheBridge() {
  UpgradeRig rig;
  QVERIFY(rig.loggedIn);
  const std::vector<std::uint8_t> image = NewImage(40960);
  Named<QLineEdit>(&rig.form(), "imagePathEdit")->setText(rig.WriteImage("new.bin", image));
  auto* bar = Named<QProgressBar>(&rig.form(), "progressBar");
  std::vector<int> progress;
  QObject::connect(bar, &QProgressBar::valueChanged, [&](int v) { progress.push_back(v); });
  Named<QTimer>(&rig.form(), "statusTimer")->start();

  rig.form().onUpgradeClicked();
  SimRig::Settle(rig.form());
  QCOMPARE(progress, (std::vector<int>{3, 40, 80, 100, 0}));
  QCOMPARE(rig.notices, QStringList{QStringLiteral("Upgrade Successfully!!")});
  QVERIFY(!Named<QTimer>(&rig.form(), "statusTimer")->isActive());
  QVERIFY(Named<QTimer>(&rig.form(), "browseTimer")->isActive());
  QVERIFY(Named<QPushButton>(&rig.form(), "upgradeButton")->isEnabled());
  QTRY_COMPARE(rig.bridges.bridge(0).restarts(), 1);
  const Bytes flash = rig.bridges.bridge(0).flashImage();
  QVERIFY(std::equal(image.begin(), image.end(), flash.begin()));
}

// An upgrade clicked while a status read has the channel starts once the read has ended.
void UpgradeTest::upgradeDuringAStatusReadStartsAfterIt() {
  UpgradeRig rig;
  QVERIFY(rig.loggedIn);
  const std::vector<std::uint8_t> image = NewImage(40960);
  Named<QLineEdit>(&rig.form(), "imagePathEdit")->setText(rig.WriteImage("new.bin", image));
  rig.form().onStatusTick();
  QVERIFY(rig.form().StatusTickRunning());
  rig.form().onUpgradeClicked();
  QVERIFY(rig.form().UpgradeRunning());
  SimRig::Settle(rig.form());
  QCOMPARE(rig.notices, QStringList{QStringLiteral("Upgrade Successfully!!")});
  const Bytes flash = rig.bridges.bridge(0).flashImage();
  QVERIFY(std::equal(image.begin(), image.end(), flash.begin()));
}

// The success message returns to the event loop; the bridge is told to restart once it has
// closed by itself, and a close that came meanwhile closes the window only then.
void UpgradeTest::restartFollowsTheSuccessMessage() {
  UpgradeRig rig;
  QVERIFY(rig.loggedIn);
  NoticeWindow& notice = rig.windows->notices;
  notice.SetNoticeObserver({});  // the real message window
  Named<QLineEdit>(&rig.form(), "imagePathEdit")->setText(rig.WriteImage("new.bin", NewImage(600)));
  rig.form().onUpgradeClicked();
  SimRig::Settle(rig.form());
  QVERIFY(!rig.form().UpgradeRunning());
  QVERIFY(notice.isVisible());
  QCOMPARE(Named<QLabel>(&notice, "messageText")->text(), QStringLiteral("Upgrade Successfully!!"));
  QCOMPARE(rig.bridges.bridge(0).restarts(), 0);
  QVERIFY(!Named<QTimer>(&rig.form(), "browseTimer")->isActive());

  // A close meanwhile (a termination signal) waits for the restart.
  QSignalSpy ended(&rig.form(), &MainWindow::ended);
  rig.form().close();
  QCOMPARE(ended.count(), 0);

  notice.onCloseTimer();  // its 1.5 s have passed
  QVERIFY(!notice.isVisible());
  SimRig::Settle(rig.form());
  QCOMPARE(rig.bridges.bridge(0).restarts(), 1);
  QCOMPARE(ended.count(), 1);
}

void UpgradeTest::windowIsLockedWhileChunksAreSent() {
  UpgradeRig rig;
  QVERIFY(rig.loggedIn);
  Named<QLineEdit>(&rig.form(), "imagePathEdit")
      ->setText(rig.WriteImage("new.bin", NewImage(40960)));
  QSignalSpy ended(&rig.form(), &MainWindow::ended);
  std::vector<bool> enabled;
  bool closeTried = false;
  auto* bar = Named<QProgressBar>(&rig.form(), "progressBar");
  QObject::connect(bar, &QProgressBar::valueChanged, [&](int v) {
    if (v != 40) return;
    MainWindow& f = rig.form();
    for (QPushButton* b :
         {Named<QPushButton>(&f, "upgradeButton"), Named<QPushButton>(&f, "upgradeLogoutButton"),
          Named<QPushButton>(&f, "applyButton"), Named<QPushButton>(&f, "upgradeCancelButton"),
          Named<QPushButton>(&f, "okButton")})
      enabled.push_back(b->isEnabled());
    enabled.push_back(Named<QTabWidget>(&f, "pages")->tabBar()->isEnabled());
    closeTried = true;
    f.close();             // refused while the upgrade runs
    f.onUpgradeClicked();  // a second upgrade does not start
  });
  rig.form().onUpgradeClicked();
  SimRig::Settle(rig.form());
  QVERIFY(closeTried);
  QCOMPARE(enabled, std::vector<bool>(6, false));
  QCOMPARE(ended.count(), 0);
  QCOMPARE(rig.notices, QStringList{QStringLiteral("Upgrade Successfully!!")});
  QVERIFY(Named<QPushButton>(&rig.form(), "upgradeLogoutButton")->isEnabled());
  QVERIFY(Named<QTabWidget>(&rig.form(), "pages")->tabBar()->isEnabled());
}

void UpgradeTest::bridgeThatAlwaysWantsARestartFails() {
  UpgradeRig rig(
      [](sim::BridgeSettings& s) { s.upgradeRestart = sim::UpgradeRestartNeed::kAlways; });
  QVERIFY(rig.loggedIn);
  Named<QLineEdit>(&rig.form(), "imagePathEdit")->setText(rig.WriteImage("new.bin", NewImage(600)));
  std::vector<int> progress;
  QObject::connect(Named<QProgressBar>(&rig.form(), "progressBar"), &QProgressBar::valueChanged,
                   [&](int v) { progress.push_back(v); });
  Named<QTimer>(&rig.form(), "statusTimer")->start();
  rig.form().onUpgradeClicked();
  SimRig::Settle(rig.form());
  QCOMPARE(rig.notices, QStringList{QStringLiteral("Upgrade Failed!!")});
  // Still logged in to the bridge: its status is watched again, as before the upgrade.
  QVERIFY(Named<QTimer>(&rig.form(), "statusTimer")->isActive());
  QVERIFY(!Named<QTimer>(&rig.form(), "browseTimer")->isActive());
  QCOMPARE(rig.pauses.size(), std::size_t{4});
  QCOMPARE(progress, std::vector<int>{3});  // set to 3 at each attempt, never moved
  QVERIFY(Named<QPushButton>(&rig.form(), "upgradeButton")->isEnabled());
  QCOMPARE(rig.bridges.bridge(0).restarts(), 4);
}

// The pause after an upgrade restart returns to the window's event loop: the click has returned,
// the window stays locked and refuses to close, and the upgrade goes on when the pause ends.
void UpgradeTest::pauseAfterARestartLeavesTheWindowLocked() {
  UpgradeRig rig([](sim::BridgeSettings& s) { s.upgradeRestart = sim::UpgradeRestartNeed::kOnce; },
                 false);
  QVERIFY(rig.loggedIn);
  const std::vector<std::uint8_t> image = NewImage(600);
  Named<QLineEdit>(&rig.form(), "imagePathEdit")->setText(rig.WriteImage("new.bin", image));
  QSignalSpy ended(&rig.form(), &MainWindow::ended);

  rig.form().onUpgradeClicked();
  SimRig::Settle(rig.form());
  QVERIFY(rig.form().UpgradeRunning());
  auto* pause = Named<QTimer>(&rig.form(), "upgradePauseTimer");
  QVERIFY(pause->isActive());
  QCOMPARE(pause->interval(), 500);
  QVERIFY(!Named<QPushButton>(&rig.form(), "upgradeButton")->isEnabled());
  QVERIFY(!Named<QPushButton>(&rig.form(), "upgradeLogoutButton")->isEnabled());
  QVERIFY(rig.notices.isEmpty());
  rig.form().close();
  QCOMPARE(ended.count(), 0);

  // The bridge's restart takes its time on the virtual clock; the pause then ends at once.
  rig.segment.RunFor(Millis(500));
  pause->start(0);
  QTRY_VERIFY(!pause->isActive());
  SimRig::Settle(rig.form());
  QVERIFY(!rig.form().UpgradeRunning());
  QCOMPARE(rig.notices, QStringList{QStringLiteral("Upgrade Successfully!!")});
  QVERIFY(Named<QPushButton>(&rig.form(), "upgradeButton")->isEnabled());
  const Bytes flash = rig.bridges.bridge(0).flashImage();
  QVERIFY(std::equal(image.begin(), image.end(), flash.begin()));
}

void UpgradeTest::transferCutShortSaysWhatTheFlashHolds_data() {
  QTest::addColumn<int>("muteAfter");
  QTest::addColumn<QString>("cut");
  QTest::newRow("silent after chunk 1") << 1 << QStringLiteral("16384");
  QTest::newRow("silent after chunk 2") << 2 << QStringLiteral("32768");
}

// The bridge falls silent once chunk k is programmed: the message keeps "Upgrade Failed!!" and
// adds where the transfer stopped and that the flash holds part of the new image; the message
// window grows to show it all, and is back to its own size for the next short message.
void UpgradeTest::transferCutShortSaysWhatTheFlashHolds() {
  QFETCH(int, muteAfter);
  QFETCH(QString, cut);
  UpgradeRig rig([&](sim::BridgeSettings& s) { s.faults.muteAfterImageChunk = muteAfter; });
  QVERIFY(rig.loggedIn);
  Named<QLineEdit>(&rig.form(), "imagePathEdit")
      ->setText(rig.WriteImage("new.bin", NewImage(40960)));
  rig.form().onUpgradeClicked();
  SimRig::Settle(rig.form());
  QCOMPARE(rig.notices.size(), 1);
  const QString text = rig.notices.front();
  QVERIFY2(text.startsWith(QStringLiteral("Upgrade Failed!!\n\n")), qPrintable(text));
  QVERIFY2(text.contains(QStringLiteral("The transfer stopped at byte %1 of 40960.").arg(cut)),
           qPrintable(text));
  // Until it restarts the bridge runs, and reports, the firmware it started with.
  QVERIFY2(text.contains(QStringLiteral("The bridge's flash holds only part of the new image. "
                                        "Until it restarts, the bridge still runs and reports "
                                        "version %1;")
                             .arg(QString::fromStdString(
                                 rig.bridges.bridge(0).RunningHeader().firmwareVersion()))),
           qPrintable(text));
  QVERIFY2(!text.contains(QStringLiteral("the bridge reports the new version")), qPrintable(text));
  QVERIFY2(text.contains(QStringLiteral("Run the upgrade again before restarting the bridge.")),
           qPrintable(text));
  QCOMPARE(rig.bridges.bridge(0).restarts(), 0);

  NoticeWindow& window = rig.windows->notices;
  QCOMPARE(Named<QLabel>(&window, "messageText")->text(), text);
  QVERIFY(Named<QLabel>(&window, "messageText")->height() >=
          Named<QLabel>(&window, "messageText")
              ->heightForWidth(Named<QLabel>(&window, "messageText")->width()));
  QVERIFY(window.height() > 120);
  QVERIFY(Named<QPushButton>(&window, "noticeOkButton")->geometry().top() >=
          Named<QLabel>(&window, "messageText")->geometry().bottom());
  QVERIFY(window.rect().contains(Named<QPushButton>(&window, "noticeOkButton")->geometry()));
  window.Open(QStringLiteral("Upgrade Successfully!!"), nullptr);
  QCOMPARE(window.size(), QSize(189, 120));
  QCOMPARE(Named<QPushButton>(&window, "noticeOkButton")->geometry(), QRect(57, 84, 75, 25));
}

}  // namespace kx::ui::testing

QTEST_MAIN(kx::ui::testing::UpgradeTest)
#include "upgrade_test.moc"
