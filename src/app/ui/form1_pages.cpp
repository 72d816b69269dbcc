// The controls of the main window: login panel, the six pages and the buttons below them.
// Positions are the window's own; names, captions, kinds, masks and lengths are the ones the
// screens rely on.
#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include "app/ui/form1.h"
#include "app/ui/toolkit.h"
#include "settings/device_views.h"

namespace kx::ui {
namespace {

// Builds the widgets of the main window, one method per area, and keeps those needed later in
// TForm1's members. A page method makes a bare page, hands it to PageControl1 as a tab and then
// fills it through the small helpers of the anonymous namespace. PageControl1 must therefore exist
// first, and the tabs stand in the order of the calls. Qt parents own the widgets, so nothing is
// deleted here. All of it has to run before the window is shown, because Qt does not show a child
// that is added to an already visible parent.
constexpr int kLabelHeight = 17;
constexpr int kEditHeight = 21;
constexpr int kComboHeight = 22;

// Control needs a constructor that takes just the parent, which then owns the widget; text and
// other settings follow after the call. The geometry is relative to that parent, and the object
// name makes the widget reachable through findChild.
template <typename Control>
Control* Make(QWidget* parent, const char* name, QRect geometry) {
  auto* control = new Control(parent);
  control->setObjectName(QString::fromLatin1(name));
  control->setGeometry(geometry);
  return control;
}

// A caption beside an input or a value.
QLabel* Caption(QWidget* parent, const char* text, int x, int y, int width) {
  // Made without Make, so a caption has no object name; a caller that needs one sets it on the
  // returned label. Others drop the result, since the parent keeps the label alive.
  auto* label = new QLabel(QString::fromLatin1(text), parent);
  label->setGeometry(x, y, width, kLabelHeight);
  return label;
}

// A value shown as text, in a sunken frame like the static texts of the Status page.
QLabel* StaticText(QWidget* parent, const char* name, QRect geometry) {
  auto* text = Make<QLabel>(parent, name, geometry);
  text->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  // QLabel's default format guesses whether a text is rich text; plain text shows a value
  // containing markup characters exactly as it is.
  text->setTextFormat(Qt::PlainText);
  text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  text->setWordWrap(true);
  return text;
}

// A value shown as a plain label.
QLabel* Value(QWidget* parent, const char* name, QRect geometry) {
  auto* value = Make<QLabel>(parent, name, geometry);
  value->setTextFormat(Qt::PlainText);
  return value;
}

// The radio comes back unchecked; which one of a set is checked is decided after building.
QRadioButton* Radio(QWidget* parent, const char* name, const char* text, QRect geometry) {
  auto* radio = Make<QRadioButton>(parent, name, geometry);
  radio->setText(QString::fromLatin1(text));
  return radio;
}

// Children of the returned box are placed from its own corner: a radio at y 22 in a box at y 170
// lies at y 192 on the page.
QGroupBox* Group(QWidget* parent, const char* name, const char* title, QRect geometry) {
  auto* group = Make<QGroupBox>(parent, name, geometry);
  group->setTitle(QString::fromLatin1(title));
  return group;
}

QPushButton* Button(QWidget* parent, const char* name, const char* text, QRect geometry) {
  auto* button = Make<QPushButton>(parent, name, geometry);
  button->setText(QString::fromLatin1(text));
  // In a dialog, an auto-default button takes the Enter key while it has the focus; switching this
  // off keeps Enter in an input from pressing a button.
  button->setAutoDefault(false);
  return button;
}

// Makes the radios mutually exclusive whatever their parents are. The group belongs to owner but
// does not own the radios. Buttons added without an id get negative ids from -2 downwards, so
// checkedId() cannot serve as an index into the list.
QButtonGroup* Exclusive(QObject* owner, std::initializer_list<QRadioButton*> radios) {
  auto* group = new QButtonGroup(owner);
  group->setExclusive(true);
  for (QRadioButton* radio : radios)
    group->addButton(radio);
  return group;
}

// Only reserves the centred place; the picture is not set here, and one smaller than the rectangle
// sits in its middle.
QLabel* Logo(QWidget* parent, const char* name, QRect geometry) {
  auto* logo = Make<QLabel>(parent, name, geometry);
  logo->setAlignment(Qt::AlignCenter);
  return logo;
}

}  // namespace

// Leaves the buttons' visibility alone; PageControl1Change picks the set for the Upgrade page or
// for the other pages. Creation order is also Qt's default Tab order, so moving a line changes how
// the keyboard walks through the buttons.
void TForm1::BuildButtons() {
  // Four places below the pages; buttons that share a place are never visible together.
  constexpr int kTop = 392;
  // Places start 80 pixels apart and are 75 wide, which leaves a gap of 5. kTop needs no capture
  // because it is a constant read by value.
  const auto place = [](int left) { return QRect(left, kTop, 75, 25); };
  // Despite its name this is the Logout button of the ordinary pages; btLogout2 stands in for it
  // on the Upgrade page.
  btBrowse = Button(this, "btBrowse", "Logout", place(24));
  btOK = Button(this, "btOK", "OK", place(104));
  btLogout2 = Button(this, "btLogout2", "Logout", place(104));
  btCancel = Button(this, "btCancel", "Cancel", place(184));
  btExit = Button(this, "btExit", "Exit", place(184));
  btCancel2 = Button(this, "btCancel2", "Cancel", place(184));
  btUpgrade = Button(this, "btUpgrade", "Upgrade", place(264));
  btLogin = Button(this, "btLogin", "Login", place(264));
  btApply = Button(this, "btApply", "Apply", place(264));
}

void TForm1::BuildLoginPanel() {
  plLogin = Make<QFrame>(this, "plLogin", QRect(8, 8, 336, 376));
  plLogin->setFrameStyle(QFrame::Panel | QFrame::Raised);

  // A child of the window, not of the panel: at (0, 0) it would cover the panel's corner, which
  // starts at (8, 8), so it starts hidden.
  ImageLogo = Logo(this, "ImageLogo", QRect(0, 0, 64, 64));
  ImageLogo->hide();
  ImageLogin = Logo(plLogin, "ImageLogin", QRect(136, 28, 64, 64));
  auto* title = Make<QLabel>(plLogin, "lbLoginTitle", QRect(16, 100, 304, 22));
  // Built from pointer and length, so the name needs no terminating null.
  title->setText(QString::fromLatin1(kModelName.data(), static_cast<qsizetype>(kModelName.size())));
  title->setAlignment(Qt::AlignCenter);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);

  lbStationsCaption = Caption(plLogin, "Bridge Name:", 24, 152, 90);
  cbStations = Make<QComboBox>(plLogin, "cbStations", QRect(116, 149, 196, kComboHeight));
  lbPasswordCaption = Caption(plLogin, "Password:", 24, 186, 90);
  mePassword = Make<QLineEdit>(plLogin, "mePassword", QRect(116, 184, 196, kEditHeight));
  // Passes the edit's own current limit, 32767 in a fresh QLineEdit, whereas the edits of the
  // Configuration page pass 32.
  SetPasswordEdit(mePassword, mePassword->maxLength());

  lbLinkProblem = Make<QLabel>(plLogin, "lbLinkProblem", QRect(16, 224, 304, 140));
  lbLinkProblem->setWordWrap(true);
  lbLinkProblem->setTextFormat(Qt::PlainText);
  lbLinkProblem->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lbLinkProblem->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lbLinkProblem->setStyleSheet(QStringLiteral("color: #a40000;"));
  // An explicit hide() outlasts the show() of the parent, so showing the login panel does not
  // bring this text up; it has to be shown itself.
  lbLinkProblem->hide();
}

void TForm1::BuildStatusPage() {
  tsStatus = new QWidget();
  tsStatus->setObjectName(QStringLiteral("tsStatus"));
  // The page was created without a parent; addTab gives it to the tab widget, which owns it from
  // here on.
  PageControl1->addTab(tsStatus, QStringLiteral("Status"));

  constexpr int kCaptionX = 10;
  constexpr int kCaptionWidth = 126;
  constexpr int kValueX = 140;
  constexpr int kValueWidth = 169;
  // Puts a caption and its value on the same top and returns only the value, the part whose text
  // changes later.
  const auto row = [&](const char* caption, const char* name, int top) {
    Caption(tsStatus, caption, kCaptionX, top, kCaptionWidth);
    return StaticText(tsStatus, name, QRect(kValueX, top, kValueWidth, kLabelHeight));
  };
  stConnectTo = row("Connect to:", "stConnectTo", 24);
  // A long link text takes a second line when the window makes the text taller.
  stConnectTo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Starts 34 pixels below the first row, twice kLabelHeight, so a link text grown to two lines
  // does not reach it. The rows after it are 24 apart.
  stNetMode = row("Network Mode:", "stNetMode", 58);
  stChannel = row("Channel/Frequency:", "stChannel", 82);
  stEncryption = row("Encryption", "stEncryption", 106);
  stIP = row("IP address:", "stIP", 130);
  stTxCount = row("Data Transmitted:", "stTxCount", 154);
  stRxCount = row("Data Received:", "stRxCount", 178);

  Caption(tsStatus, "Signal Strength:", kCaptionX, 204, kCaptionWidth);
  pbSignalStrenth = Make<QProgressBar>(tsStatus, "pbSignalStrenth", QRect(kValueX, 204, 124, 17));
  pbSignalStrenth->setRange(0, 100);
  pbSignalStrenth->setValue(0);
  // The bar draws no figure of its own; it ends at x 140 + 124 = 264, just before lbPercent at
  // 270.
  pbSignalStrenth->setTextVisible(false);
  lbPercent = Value(tsStatus, "lbPercent", QRect(270, 204, 50, kLabelHeight));

  ImageStatus = Logo(tsStatus, "ImageStatus", QRect(133, 250, 64, 64));
}

void TForm1::BuildConfigurationPage() {
  tsConfiguration = new QWidget();
  tsConfiguration->setObjectName(QStringLiteral("tsConfiguration"));
  PageControl1->addTab(tsConfiguration, QStringLiteral("Configuration"));
  QWidget* page = tsConfiguration;

  constexpr int kCaptionWidth = 136;
  constexpr int kInputX = 148;
  constexpr int kInputWidth = 180;
  Caption(page, "Bridge Name:", 10, 14, kCaptionWidth);
  EditName = Make<QLineEdit>(page, "EditName", QRect(kInputX, 12, kInputWidth, kEditHeight));
  EditName->setMaxLength(32);

  Caption(page, "Network Name (SSID):", 10, 42, kCaptionWidth);
  cbSSID = Make<QComboBox>(page, "cbSSID", QRect(kInputX, 40, kInputWidth, kComboHeight));
  cbSSID->setEditable(true);
  // Text the user types and confirms with Enter is not added to the list, so the list holds just
  // the names put there by code.
  cbSSID->setInsertPolicy(QComboBox::NoInsert);
  // lineEdit() is null until the box is editable, so setEditable has to come first. 32 is the
  // longest network name that 802.11 allows.
  cbSSID->lineEdit()->setMaxLength(32);

  Caption(page, "Country/Region:", 10, 70, kCaptionWidth);
  cbCountry = Make<QComboBox>(page, "cbCountry", QRect(kInputX, 68, kInputWidth, kComboHeight));
  cbCountry->setMaxVisibleItems(12);

  // Hidden: the channel and the network mode are kept by the bridge as they are.
  lbChannelCaption = Caption(page, "Channel:", 10, 98, kCaptionWidth);
  // Caption sets no object name, so a caption kept in a member is named by hand.
  lbChannelCaption->setObjectName(QStringLiteral("lbChannelCaption"));
  cbChannel = Make<QComboBox>(page, "cbChannel", QRect(kInputX, 96, kInputWidth, kComboHeight));
  cbChannel->setEditable(true);
  cbChannel->setInsertPolicy(QComboBox::NoInsert);
  cbChannel->lineEdit()->setMaxLength(32);
  rbInfra = Radio(page, "rbInfra", "Infrastructure Mode", QRect(10, 124, 150, 20));
  rbAdHoc = Radio(page, "rbAdHoc", "AdHoc Mode", QRect(170, 124, 150, 20));
  bgNetworkMode = Exclusive(this, {rbInfra, rbAdHoc});
  // The casts give the braced list one element type; with mixed pointer types it could not be
  // deduced.
  for (QWidget* hidden : {static_cast<QWidget*>(lbChannelCaption), static_cast<QWidget*>(cbChannel),
                          static_cast<QWidget*>(rbInfra), static_cast<QWidget*>(rbAdHoc)}) {
    hidden->hide();
  }

  // Starts at y 100 and so covers the place of the hidden channel and mode controls, at y 96 to
  // 144. Showing those again needs a new layout, not just show().
  gbIPAddress = Group(page, "gbIPAddress", "IP Address", QRect(6, 100, 318, 100));
  rbDHCPEnable = Radio(gbIPAddress, "rbDHCPEnable", "Obtain an IP Address Automatically",
                       QRect(10, 20, 298, 20));
  rbDHCPDisable =
      Radio(gbIPAddress, "rbDHCPDisable", "Use The Following IP Address", QRect(10, 42, 298, 20));
  bgDHCP = Exclusive(this, {rbDHCPEnable, rbDHCPDisable});
  Caption(gbIPAddress, "IP Address:", 28, 70, 100);
  meIP = Make<QLineEdit>(gbIPAddress, "meIP", QRect(134, 68, 120, kEditHeight));
  SetIpAddressMask(meIP);
  // Hidden: subnet mask and gateway keep the values the bridge holds; they share the IP row.
  lbSubCaption = Caption(gbIPAddress, "Subnet Mask:", 28, 70, 100);
  lbSubCaption->setObjectName(QStringLiteral("lbSubCaption"));
  meSub = Make<QLineEdit>(gbIPAddress, "meSub", QRect(134, 68, 120, kEditHeight));
  SetIpAddressMask(meSub);
  lbGatewayCaption = Caption(gbIPAddress, "Default Gateway:", 28, 70, 100);
  lbGatewayCaption->setObjectName(QStringLiteral("lbGatewayCaption"));
  meGateway = Make<QLineEdit>(gbIPAddress, "meGateway", QRect(134, 68, 120, kEditHeight));
  SetIpAddressMask(meGateway);
  for (QWidget* hidden :
       {static_cast<QWidget*>(lbSubCaption), static_cast<QWidget*>(meSub),
        static_cast<QWidget*>(lbGatewayCaption), static_cast<QWidget*>(meGateway)}) {
    hidden->hide();
  }

  gbPassword = Group(page, "gbPassword", "Password", QRect(6, 208, 318, 106));
  // The caption sits 2 pixels lower than the edit, which centres its 17 pixels on the edit's 21.
  // Rows are 28 apart, and the last ends at 76 + 21 = 97, inside the box's 106.
  const auto password = [&](const char* caption, const char* name, int top) {
    Caption(gbPassword, caption, 10, top + 2, 120);
    auto* edit = Make<QLineEdit>(gbPassword, name, QRect(134, top, 174, kEditHeight));
    SetPasswordEdit(edit, 32);
    return edit;
  };
  meOldPassword = password("Old Password:", "meOldPassword", 20);
  meNewPass = password("New Password:", "meNewPass", 48);
  meConfirmPass = password("Confirm Password:", "meConfirmPass", 76);
}

void TForm1::BuildSecurityPage() {
  tsSecurity = new QWidget();
  tsSecurity->setObjectName(QStringLiteral("tsSecurity"));
  PageControl1->addTab(tsSecurity, QStringLiteral("Security"));
  QWidget* page = tsSecurity;

  gbEncryption = Group(page, "gbEncryption", "Encryption", QRect(6, 4, 318, 46));
  rbWEPDisable = Radio(gbEncryption, "rbWEPDisable", "Disable", QRect(10, 20, 84, 20));
  rbWEP64 = Radio(gbEncryption, "rbWEP64", "WEP 64bit", QRect(100, 20, 100, 20));
  rbWEP128 = Radio(gbEncryption, "rbWEP128", "WEP 128bit", QRect(206, 20, 106, 20));
  bgWEP = Exclusive(this, {rbWEPDisable, rbWEP64, rbWEP128});

  Caption(page, "Authentication Type:", 10, 62, 126);
  cbAuth = Make<QComboBox>(page, "cbAuth", QRect(140, 59, 130, kComboHeight));
  cbAuth->addItems(
      {QStringLiteral("Auto"), QStringLiteral("Open System"), QStringLiteral("Shared Key")});
  // Adding items to an empty combo box selects the first one; -1 clears that, so the box stays
  // blank until a value is set instead of showing Auto as if it had been chosen.
  cbAuth->setCurrentIndex(-1);

  gbKeyFormat = Group(page, "gbKeyFormat", "Key Format", QRect(6, 88, 318, 76));
  rbPassphrase =
      Radio(gbKeyFormat, "rbPassphrase", "Create with Passphrase", QRect(10, 20, 170, 20));
  rbManual = Radio(gbKeyFormat, "rbManual", "Manual Entry", QRect(186, 20, 126, 20));
  bgKeyFormat = Exclusive(this, {rbPassphrase, rbManual});
  Caption(gbKeyFormat, "Passphrase:", 10, 48, 80);
  EditPassPhrase = Make<QLineEdit>(gbKeyFormat, "EditPassPhrase", QRect(96, 46, 212, kEditHeight));
  EditPassPhrase->setMaxLength(128);

  gbKeys = Group(page, "gbKeys", "Encryption Keys (Hex 0-9 A-F)", QRect(6, 170, 318, 134));
  // Takes the two members by reference to pointer, so one call creates a row and fills both.
  const auto key = [&](int index, const char* radioName, const char* radioText,
                       const char* editName, QRadioButton*& radio, QLineEdit*& edit) {
    // Index 0 to 3 gives tops of 22, 49, 76 and 103. The edit starts one pixel higher, so the last
    // one ends at 102 + 21 = 123, within the box's 134.
    const int top = 22 + 27 * index;
    radio = Radio(gbKeys, radioName, radioText, QRect(10, top, 58, 20));
    edit = Make<QLineEdit>(gbKeys, editName, QRect(72, top - 1, 236, kEditHeight));
  };
  key(0, "rbKey1", "Key1", "EditKey1", rbKey1, EditKey1);
  key(1, "rbKey2", "Key2", "EditKey2", rbKey2, EditKey2);
  key(2, "rbKey3", "Key3", "EditKey3", rbKey3, EditKey3);
  key(3, "rbKey4", "Key4", "EditKey4", rbKey4, EditKey4);
  bgKeys = Exclusive(this, {rbKey1, rbKey2, rbKey3, rbKey4});
}

void TForm1::BuildStationsPage() {
  tsStations = new QWidget();
  tsStations->setObjectName(QStringLiteral("tsStations"));
  PageControl1->addTab(tsStations, QStringLiteral("Stations"));

  StringGrid1 = new TStringGrid(5, 20, tsStations);
  StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
  StringGrid1->setGeometry(4, 4, 322, 296);
  // One width per column, and the loop below relies on five of them. They add up to 452, more than
  // the grid's 322, so the columns do not all fit at once.
  constexpr int kWidths[] = {121, 102, 68, 94, 67};
  for (int c = 0; c < 5; ++c)
    StringGrid1->setColumnWidth(c, kWidths[c]);
  // The minimum comes down first: a header allows no section smaller than its minimum, and a
  // style's own minimum can exceed 16.
  StringGrid1->verticalHeader()->setMinimumSectionSize(16);
  StringGrid1->verticalHeader()->setDefaultSectionSize(16);

  // Lies under the grid, which ends at y 300, and shares its right edge: 251 + 75 = 4 + 322 = 326.
  btReScan = Button(tsStations, "btReScan", "Re-Scan", QRect(251, 306, 75, 25));
}

void TForm1::BuildUpgradePage() {
  tsUpgrade = new QWidget();
  tsUpgrade->setObjectName(QStringLiteral("tsUpgrade"));
  PageControl1->addTab(tsUpgrade, QStringLiteral("Upgrade"));

  // Kept in a local only: the page owns the box, and nothing later in the class needs a member for
  // it.
  auto* firmware = Group(tsUpgrade, "gbFirmwareUpgrade", "Firmware Upgrade", QRect(6, 4, 318, 226));
  // Builds one version box and stores its three value labels through the references. The names are
  // passed separately because the old and the new set differ in them, while captions and positions
  // are the same.
  const auto versions = [&](const char* name, const char* title, int left, QLabel*& version,
                            QLabel*& date, QLabel*& time, const char* versionName,
                            const char* dateName, const char* timeName) {
    auto* group = Group(firmware, name, title, QRect(left, 20, 146, 90));
    Caption(group, "Version", 8, 22, 50);
    Caption(group, "Date", 8, 44, 50);
    Caption(group, "Time", 8, 66, 50);
    version = Value(group, versionName, QRect(58, 22, 84, kLabelHeight));
    date = Value(group, dateName, QRect(58, 44, 84, kLabelHeight));
    time = Value(group, timeName, QRect(58, 66, 84, kLabelHeight));
  };
  // The boxes are 146 wide, so the one at 10 ends at 156 and the one at 162 at 308, which leaves
  // the same margin of 10 on both sides of the 318 wide frame.
  versions("gbCurrentVersion", "Current Version", 10, lbOldVersion, lbOldDate, lbOldTime,
           "lbOldVersion", "lbOldDate", "lbOldTime");
  versions("gbNewVersion", "New Version", 162, lbNewVersion, lbNewDate, lbNewTime, "lbNewVersion",
           "lbNewDate", "lbNewTime");

  Caption(firmware, "Firmware File:", 10, 122, 120);
  EditFile = Make<QLineEdit>(firmware, "EditFile", QRect(10, 142, 216, kEditHeight));
  btFile = Button(firmware, "btFile", "Browse", QRect(232, 141, 76, 23));
  ProgressBar2 = Make<QProgressBar>(firmware, "ProgressBar2", QRect(10, 184, 298, 18));
  ProgressBar2->setRange(0, 100);
  ProgressBar2->setValue(0);
}

void TForm1::BuildAboutPage() {
  tsAbout = new QWidget();
  tsAbout->setObjectName(QStringLiteral("tsAbout"));
  PageControl1->addTab(tsAbout, QStringLiteral("About"));

  ImageAbout = Logo(tsAbout, "ImageAbout", QRect(133, 8, 64, 64));

  auto* device = Group(tsAbout, "gbDevice", "Device", QRect(6, 82, 318, 134));
  // Takes the box as a parameter, unlike the row helper of the Status page, because two boxes on
  // this page use it. Tops count from the box given, so both start again at 22.
  const auto fact = [&](QWidget* group, const char* caption, const char* name, int top) {
    Caption(group, caption, 10, top, 116);
    return Value(group, name, QRect(128, top, 186, kLabelHeight));
  };
  lbDeviceName = fact(device, "Model Name:", "lbDeviceName", 22);
  lbBridgeName = fact(device, "Bridge Name:", "lbBridgeName", 44);
  lbDomain = fact(device, "Regulatory Domain:", "lbDomain", 66);
  lbFWVersion = fact(device, "Firmware Version:", "lbFWVersion", 88);
  lbMAC = fact(device, "MAC Address:", "lbMAC", 110);

  auto* utility =
      Group(tsAbout, "gbUtility", "Wireless LAN Configuration Utility", QRect(6, 224, 318, 72));
  lbUIVersion = fact(utility, "Version:", "lbUIVersion", 22);
  lbUIDate = fact(utility, "Date:", "lbUIDate", 44);
}

}  // namespace kx::ui
