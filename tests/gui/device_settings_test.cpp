// What the pages show of a logged-in bridge: every Configuration and About field, the firmware
// on the Upgrade page and the network mode on the Status page, for the records a bridge may
// hold.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <functional>
#include <memory>

#include "named_control.h"
#include "settings/ip_text.h"
#include "settings/ui/configuration_page.h"
#include "sim_rig.h"

namespace kx::ui::testing {
namespace {

// A window logged in to one simulated bridge.
struct LoggedIn : LoggedInWindow {
  using LoggedInWindow::LoggedInWindow;
  // Gives the records behind the pages themselves, not a copy, so a test can put in values that
  // the simulated bridge never reported. A change shows on the pages only after Redisplay().
  DeviceConfig& config() { return rig.core.Channel().Config(); }
  // Reads a control by its object name, whatever its kind: findChild matches type and name
  // together, so a label is tried first, then a line edit, and a combo box last. A combo box with
  // nothing selected gives an empty text, which the channel test relies on.
  QString Text(const char* name) {
    if (auto* label = form().findChild<QLabel*>(QString::fromLatin1(name))) return label->text();
    if (auto* edit = form().findChild<QLineEdit*>(QString::fromLatin1(name))) return edit->text();
    return Named<QComboBox>(&form(), name)->currentText();
  }
  // Shows the records again after a test changed them.
  void Redisplay() {
    // Drops the notices of earlier displays, so that a test compares only what this display
    // raised.
    shown.notices.clear();
    form().ShowDeviceSettings();
  }
};

}  // namespace

// Every test builds its own LoggedIn window, so records changed in one test do not reach the next.
class DeviceSettingsTest : public QObject {
  Q_OBJECT

 private slots:
  void loginShowsTheBridgesSettingsAndFacts();
  // Qt Test calls the function ending in _data first and then runs its partner once for each row,
  // fetching the columns by name with QFETCH.
  void networkName_data();
  void networkName();
  void region_data();
  void region();
  void addressing_data();
  void addressing();
  void networkModeAndChannel_data();
  void networkModeAndChannel();
  void channelListFollowsTheMaskAndKeepsOlderEntries();
  void aboutShowsTheUtilitysOwnVersionWhateverTheBridgeReports();
};

void DeviceSettingsTest::loginShowsTheBridgesSettingsAndFacts() {
  LoggedIn window([](sim::BridgeSettings& s) {
    s.name = "Warehouse";
    s.ssid = "Office";
    s.region = 5;
    s.firmwareVersion = "1.4.2";
    s.firmwareDate = "Mar 14 2005";
    s.firmwareTime = "10:21:07";
  });
  // A failed QVERIFY leaves the test function here, so the field checks below run only on a window
  // that did log in.
  QVERIFY(window.loggedIn);
  QVERIFY(window.shown.notices.isEmpty());

  const DeviceConfig& config = window.config();
  QCOMPARE(window.Text("bridgeNameEdit"), QStringLiteral("Warehouse"));
  QCOMPARE(window.Text("networkNameBox"), QStringLiteral("Office"));
  QCOMPARE(window.Text("regionBox"), QStringLiteral("Europe"));
  // The addresses are compared with the record instead of fixed texts, because this test does not
  // choose them for the bridge.
  QCOMPARE(window.Text("ipAddressEdit"), QString::fromStdString(FormatIp(config.ipAddress())));
  QCOMPARE(window.Text("subnetMaskEdit"), QString::fromStdString(FormatIp(config.subnetMask())));
  QCOMPARE(window.Text("gatewayEdit"), QString::fromStdString(FormatIp(config.gateway())));
  // The three password fields start empty even though the session was opened with a password; none
  // of it is put on the page.
  for (const char* password : {"oldPasswordEdit", "newPasswordEdit", "confirmPasswordEdit"})
    QCOMPARE(window.Text(password), QString());

  QCOMPARE(window.Text("bridgeNameValue"), QStringLiteral("Warehouse"));
  QCOMPARE(window.Text("domainValue"), QStringLiteral("Europe"));
  QCOMPARE(window.Text("firmwareVersionValue"), QStringLiteral("1.4.2"));
  QCOMPARE(window.Text("macAddressValue"), QStringLiteral("02-4b-58-35-32-01"));
  QCOMPARE(window.Text("modelNameValue"), QStringLiteral("KX520 Wireless Ethernet Bridge"));
  QCOMPARE(window.Text("installedVersionValue"), QStringLiteral("1.4.2"));
  QCOMPARE(window.Text("installedDateValue"), QStringLiteral("Mar 14 2005"));
  QCOMPARE(window.Text("installedTimeValue"), QStringLiteral("10:21:07"));
  // No image has been chosen yet, so the fields beside the installed firmware's facts stay blank.
  for (const char* chosen : {"chosenVersionValue", "chosenDateValue", "chosenTimeValue"})
    QCOMPARE(window.Text(chosen), QString());
}

void DeviceSettingsTest::networkName_data() {
  QTest::addColumn<QString>("ssid");
  QTest::addColumn<QString>("shown");
  // An empty record and a record holding the word ANY look alike on the page, so the shown text
  // alone does not tell which one is stored.
  QTest::newRow("empty means any network") << ""
                                           << "ANY";
  QTest::newRow("a name") << "Lab"
                          << "Lab";
  QTest::newRow("the name ANY itself") << "ANY"
                                       << "ANY";
  QTest::newRow("32 characters") << QString(32, QLatin1Char('n')) << QString(32, QLatin1Char('n'));
}

void DeviceSettingsTest::networkName() {
  QFETCH(QString, ssid);
  QFETCH(QString, shown);
  LoggedIn window;
  QVERIFY(window.loggedIn);
  window.config().set_ssid(ssid.toStdString());
  window.Redisplay();
  QCOMPARE(window.Text("networkNameBox"), shown);
}

void DeviceSettingsTest::region_data() {
  QTest::addColumn<int>("region");
  QTest::addColumn<QString>("country");
  QTest::addColumn<QString>("domain");
  QTest::addColumn<bool>("notice");
  // With region 0 the two pages fall back differently: the box asks for a choice while the About
  // page names USA, and no notice is raised.
  QTest::newRow("0") << 0 << "-Select Region-"
                     << "USA" << false;
  QTest::newRow("1") << 1 << "Africa"
                     << "Africa" << false;
  QTest::newRow("10") << 10 << "South America"
                      << "South America" << false;
  QTest::newRow("11") << 11 << "USA"
                      << "USA" << false;
  // 11 is the highest known region, so 12 is the first beyond the table. It shows the same
  // fallback texts as 0 but also raises the notice; 255, the largest value a byte holds, does the
  // same.
  QTest::newRow("12 unknown") << 12 << "-Select Region-"
                              << "USA" << true;
  QTest::newRow("255 unknown") << 255 << "-Select Region-"
                               << "USA" << true;
}

void DeviceSettingsTest::region() {
  QFETCH(int, region);
  QFETCH(QString, country);
  QFETCH(QString, domain);
  QFETCH(bool, notice);
  LoggedIn window;
  QVERIFY(window.loggedIn);
  window.config().set_region(static_cast<std::uint8_t>(region));
  window.Redisplay();
  QCOMPARE(window.Text("regionBox"), country);
  QCOMPARE(window.Text("domainValue"), domain);
  // The whole list is compared, so one display must raise the notice exactly once for an unknown
  // region and nothing at all for a known one.
  QCOMPARE(window.shown.notices,
           notice ? QStringList({"Please update the utility version."}) : QStringList());
  // The display goes on after the message.
  QCOMPARE(window.Text("utilityVersionValue"), QStringLiteral("2.0"));
}

void DeviceSettingsTest::addressing_data() {
  QTest::addColumn<int>("dhcp");
  QTest::addColumn<bool>("automatic");
  QTest::newRow("1 automatic") << 1 << true;
  QTest::newRow("0 fixed") << 0 << false;
  // Only the value 1 counts as automatic. Testing the record for non-zero instead would turn this
  // row into automatic and fail it.
  QTest::newRow("2 fixed") << 2 << false;
}

void DeviceSettingsTest::addressing() {
  QFETCH(int, dhcp);
  QFETCH(bool, automatic);
  LoggedIn window;
  QVERIFY(window.loggedIn);
  window.config().set_dhcpEnabled(static_cast<std::uint8_t>(dhcp));
  // The address is set in either mode: it must be shown even when it was assigned automatically
  // and the field is disabled for editing.
  window.config().set_ipAddress({10, 0, 200, 7});
  window.Redisplay();
  QCOMPARE(Named<QRadioButton>(&window.form(), "automaticAddressRadio")->isChecked(), automatic);
  QCOMPARE(Named<QRadioButton>(&window.form(), "fixedAddressRadio")->isChecked(), !automatic);
  QCOMPARE(window.Text("ipAddressEdit"), QStringLiteral("10.0.200.7"));
  for (const char* edit : {"ipAddressEdit", "subnetMaskEdit", "gatewayEdit"}) {
    QCOMPARE(Named<QLineEdit>(&window.form(), edit)->isEnabled(), !automatic);
  }
}

void DeviceSettingsTest::networkModeAndChannel_data() {
  QTest::addColumn<int>("mode");
  QTest::addColumn<int>("channel");
  QTest::addColumn<QString>("netMode");
  QTest::addColumn<bool>("infrastructure");
  QTest::addColumn<QString>("selected");
  // Channel 6 is stored, yet CH01 is selected: in infrastructure mode the record's channel is not
  // used and the box rests, disabled, on its first item.
  QTest::newRow("1 infrastructure: first item") << 1 << 6 << "Infrastructure" << true << "CH01";
  QTest::newRow("0 ad hoc: its channel") << 0 << 6 << "AdHoc" << false << "CH06";
  QTest::newRow("2 ad hoc: its channel") << 2 << 11 << "AdHoc" << false << "CH11";
  // Channel 13 is outside the mask the test sets, so no item matches and the selection stays empty
  // instead of moving to a neighbouring channel.
  QTest::newRow("ad hoc, channel not offered") << 0 << 13 << "AdHoc" << false << "";
}

void DeviceSettingsTest::networkModeAndChannel() {
  QFETCH(int, mode);
  QFETCH(int, channel);
  QFETCH(QString, netMode);
  QFETCH(bool, infrastructure);
  QFETCH(QString, selected);
  LoggedIn window;
  QVERIFY(window.loggedIn);
  window.config().set_networkMode(static_cast<std::uint8_t>(mode));
  window.config().set_channel(static_cast<std::uint8_t>(channel));
  // Bits 0 to 10 are set, which offers channels 1 to 11: bit n stands for channel n + 1.
  window.config().set_channelMask(0x07FF);
  window.Redisplay();
  QCOMPARE(Named<QRadioButton>(&window.form(), "infrastructureRadio")->isChecked(), infrastructure);
  QCOMPARE(Named<QRadioButton>(&window.form(), "adHocRadio")->isChecked(), !infrastructure);
  QCOMPARE(window.Text("networkModeValue"), netMode);
  QCOMPARE(Named<QComboBox>(&window.form(), "channelBox")->isEnabled(), !infrastructure);
  QCOMPARE(window.Text("channelBox"), selected);
}

void DeviceSettingsTest::channelListFollowsTheMaskAndKeepsOlderEntries() {
  LoggedIn window;
  QVERIFY(window.loggedIn);
  auto* channels = Named<QComboBox>(&window.form(), "channelBox");

  window.config().set_channelMask(0x3FFF);  // 1..14
  window.Redisplay();
  QCOMPARE(channels->count(), 14);
  QCOMPARE(channels->itemText(13), QStringLiteral("CH14"));

  // Bits 11 to 13 are clear, so 12, 13 and 14 drop out of the box; the two bits above them must
  // not add a CH15 or CH16.
  window.config().set_channelMask(0xC7FF);  // 1..11; bits 14 and 15 mean nothing
  window.Redisplay();
  QStringList items;
  for (int i = 0; i < channels->count(); ++i)
    items << channels->itemText(i);
  QCOMPARE(items, QStringList({"CH01", "CH02", "CH03", "CH04", "CH05", "CH06", "CH07", "CH08",
                               "CH09", "CH10", "CH11"}));
  // The reference is taken once and read again after the next Redisplay(), so the later checks see
  // the same table rewritten in place.
  const OfferedChannels& offered = window.form().OfferedChannelTable();
  // A display rewrites only as many entries as it offers: 11 were written just now, and 12, 13 and
  // 14 remain from the 14-channel display. The number of valid entries therefore has to come from
  // the box, not from the table.
  for (int j = 0; j < 14; ++j)
    QCOMPARE(offered.entries[static_cast<std::size_t>(j)], j + 1);  // 12..14 from before

  // 0x2402 has bits 1, 10 and 13 set, so the box rows no longer equal channel minus one: row 2 is
  // channel 14.
  window.config().set_channelMask(0x2402);  // 2, 11, 14
  window.Redisplay();
  QCOMPARE(channels->count(), 3);
  QCOMPARE(channels->itemText(2), QStringLiteral("CH14"));
  QCOMPARE(offered.entries[0], 2);
  QCOMPARE(offered.entries[1], 11);
  QCOMPARE(offered.entries[2], 14);
  // The fourth entry was not written this time and still holds 4 from the list before.
  QCOMPARE(offered.entries[3], 4);
}

void DeviceSettingsTest::aboutShowsTheUtilitysOwnVersionWhateverTheBridgeReports() {
  // A firmware version unlike the utility's own, so a page that mixed up the two would fail.
  LoggedIn window([](sim::BridgeSettings& s) { s.firmwareVersion = "9.9"; });
  QVERIFY(window.loggedIn);
  QCOMPARE(window.Text("utilityVersionValue"), QStringLiteral("2.0"));
  QCOMPARE(window.Text("utilityDateValue"), QStringLiteral("May 22 2003 17:44:44"));
  QCOMPARE(window.Text("firmwareVersionValue"), QStringLiteral("9.9"));
}

}  // namespace kx::ui::testing

// Makes the main function with its application object. The .moc file has to be included after it
// because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_MAIN(kx::ui::testing::DeviceSettingsTest)
#include "device_settings_test.moc"
