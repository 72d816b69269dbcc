/*
 * Lays out the settings form and carries values between its controls and a ConfigurationView. The
 * constructor creates the controls first and connects their change handlers last; afterwards Show
 * writes a view into the controls and Read collects one from them. Because Show changes the
 * controls one after another, a listener that calls Read from a signal during Show can get a mix
 * of old and new values. The network names are filled on demand: the box announces that it is
 * about to open, and a listener can answer with ShowNetworkNames.
 */
#include "settings/ui/configuration_page.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <algorithm>
#include <functional>
#include <tuple>
#include <utility>

#include "ui/form_controls.h"
#include "ui/toolkit.h"

namespace kx::ui {
namespace {

// A combo box that says when its list is about to drop down, before it shows the list.
class DropDownComboBox final : public QComboBox {
 public:
  using QComboBox::QComboBox;
  // Holds a single handler; setting another replaces it.
  void OnDropDown(std::function<void()> handler) { dropDown_ = std::move(handler); }
  void showPopup() override {
    // The handler finishes before the base class opens the list, so items it adds are already in
    // the popup. The test is needed because calling an empty std::function throws.
    if (dropDown_) dropDown_();
    QComboBox::showPopup();
  }

 private:
  std::function<void()> dropDown_;
};

// Lets the user type a text that is not in the list; NoInsert keeps such a text from becoming a
// list item when Enter is pressed. setEditable has to come first, since a box that is not editable
// has no line edit and lineEdit() returns null.
void SetEditableLength(QComboBox* box, int maxLength) {
  box->setEditable(true);
  box->setInsertPolicy(QComboBox::NoInsert);
  SetTypingLimit(box->lineEdit(), maxLength);
}

}  // namespace

ConfigurationPage::ConfigurationPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("configurationPage"));

  constexpr int kCaptionWidth = 136;
  constexpr int kInputX = 148;
  constexpr int kInputWidth = 180;
  Caption(this, "Bridge Name:", 10, 14, kCaptionWidth);
  bridgeNameEdit_ =
      Make<QLineEdit>(this, "bridgeNameEdit", QRect(kInputX, 12, kInputWidth, kEditHeight));
  SetTypingLimit(bridgeNameEdit_, 32);

  Caption(this, "Network Name (SSID):", 10, 42, kCaptionWidth);
  auto* ssid =
      Make<DropDownComboBox>(this, "networkNameBox", QRect(kInputX, 40, kInputWidth, kComboHeight));
  SetEditableLength(ssid, 32);
  // The box class declares no signals of its own, so its callback is passed on as the page's
  // signal.
  ssid->OnDropDown([this] { emit networkNamesWanted(); });
  // The derived type is needed only to set the handler. showPopup is virtual, so the override
  // still runs through the QComboBox pointer.
  networkNameBox_ = ssid;

  Caption(this, "Country/Region:", 10, 70, kCaptionWidth);
  regionBox_ = Make<QComboBox>(this, "regionBox", QRect(kInputX, 68, kInputWidth, kComboHeight));
  regionBox_->setMaxVisibleItems(12);

  // Hidden: the channel and the network mode are kept by the bridge as they are.
  channelCaption_ = Caption(this, "Channel:", 10, 98, kCaptionWidth);
  channelCaption_->setObjectName(QStringLiteral("channelCaption"));
  channelBox_ = Make<QComboBox>(this, "channelBox", QRect(kInputX, 96, kInputWidth, kComboHeight));
  SetEditableLength(channelBox_, 32);
  infrastructureRadio_ =
      Radio(this, "infrastructureRadio", "Infrastructure Mode", QRect(10, 124, 150, 20));
  adHocRadio_ = Radio(this, "adHocRadio", "AdHoc Mode", QRect(170, 124, 150, 20));
  Exclusive(this, {infrastructureRadio_, adHocRadio_});
  // Hidden controls stay in use: Show fills them and Read returns their values, so channel and
  // network mode pass through the page. They have to be hidden explicitly, as the address group
  // below starts at 96 and covers the same area.
  for (QWidget* hidden : std::initializer_list<QWidget*>{channelCaption_, channelBox_,
                                                         infrastructureRadio_, adHocRadio_}) {
    hidden->hide();
  }

  // The three addresses one below the other: Apply writes all three, so all three show (open
  // with a fixed address, grey with an automatic one, like the IP address).
  addressGroup_ = Group(this, "addressGroup", "IP Address", QRect(6, 96, 318, 146));
  automaticAddressRadio_ = Radio(addressGroup_, "automaticAddressRadio",
                                 "Obtain an IP Address Automatically", QRect(10, 20, 298, 20));
  fixedAddressRadio_ = Radio(addressGroup_, "fixedAddressRadio", "Use The Following IP Address",
                             QRect(10, 42, 298, 20));
  Exclusive(this, {automaticAddressRadio_, fixedAddressRadio_});
  // Builds one row and returns both caption and edit; the first row's caption is not kept, the
  // other two are. The caption sits 2 lower than the edit to line up with its text.
  const auto address = [&](const char* caption, const char* name, int top) {
    QLabel* label = Caption(addressGroup_, caption, 28, top + 2, 104);
    auto* edit = Make<QLineEdit>(addressGroup_, name, QRect(134, top, 120, kEditHeight));
    SetIpAddressMask(edit);
    return std::pair{label, edit};
  };
  ipAddressEdit_ = address("IP Address:", "ipAddressEdit", 66).second;
  std::tie(subnetMaskCaption_, subnetMaskEdit_) = address("Subnet Mask:", "subnetMaskEdit", 92);
  subnetMaskCaption_->setObjectName(QStringLiteral("subnetMaskCaption"));
  std::tie(gatewayCaption_, gatewayEdit_) = address("Default Gateway:", "gatewayEdit", 118);
  gatewayCaption_->setObjectName(QStringLiteral("gatewayCaption"));

  passwordGroup_ = Group(this, "passwordGroup", "Password", QRect(6, 248, 318, 100));
  const auto password = [&](const char* caption, const char* name, int top) {
    Caption(passwordGroup_, caption, 10, top + 2, 120);
    auto* edit = Make<QLineEdit>(passwordGroup_, name, QRect(134, top, 174, kEditHeight));
    SetPasswordEdit(edit, 32);
    return edit;
  };
  oldPasswordEdit_ = password("Old Password:", "oldPasswordEdit", 20);
  newPasswordEdit_ = password("New Password:", "newPasswordEdit", 46);
  confirmPasswordEdit_ = password("Confirm Password:", "confirmPasswordEdit", 72);

  // One handler serves all these inputs and does not say which one changed; a listener gets the
  // current values from Read.
  const auto changedHandler = [this] { emit changed(); };
  for (QLineEdit* edit : {bridgeNameEdit_, ipAddressEdit_, subnetMaskEdit_, gatewayEdit_,
                          newPasswordEdit_, confirmPasswordEdit_})
    OnChange(edit, changedHandler);
  for (QComboBox* box : {networkNameBox_, channelBox_, regionBox_})
    OnChange(box, changedHandler);
  // The radio buttons are not connected to changed(); a listener that tracks edits has to handle
  // these two signals as well.
  OnCheck(automaticAddressRadio_, [this] { emit addressingClicked(Addressing::kAutomatic); });
  OnCheck(fixedAddressRadio_, [this] { emit addressingClicked(Addressing::kFixed); });
  OnCheck(infrastructureRadio_, [this] { emit networkModeClicked(NetworkMode::kInfrastructure); });
  OnCheck(adHocRadio_, [this] { emit networkModeClicked(NetworkMode::kAdHoc); });
}

// Qt selects the first item added to an empty box, so refilling the list loses the earlier region.
// Show has to run afterwards to select the right one.
void ConfigurationPage::SetRegionNames(const QStringList& names) {
  regionBox_->clear();
  regionBox_->addItems(names);
}

void ConfigurationPage::Show(const ConfigurationView& view) {
  // The bridge's names are shown whole, also when longer than can be typed: Apply writes back
  // what the fields hold.
  ShowWholeText(networkNameBox_->lineEdit(), view.networkName);
  ShowWholeText(bridgeNameEdit_, view.bridgeName);
  ipAddressEdit_->setText(view.ip);
  subnetMaskEdit_->setText(view.subnetMask);
  gatewayEdit_->setText(view.gateway);
  // Checking one button is enough, since the exclusive pair unchecks the other.
  if (view.addressing == Addressing::kAutomatic) automaticAddressRadio_->setChecked(true);
  if (view.addressing == Addressing::kFixed) fixedAddressRadio_->setChecked(true);
  if (view.networkMode == NetworkMode::kInfrastructure) infrastructureRadio_->setChecked(true);
  if (view.networkMode == NetworkMode::kAdHoc) adHocRadio_->setChecked(true);
  regionBox_->setCurrentIndex(view.region);
  // The items go in before the index, because view.channel is a position in view.channels. Setting
  // the index also matters for -1: it removes the selection Qt gives the first item added to the
  // empty list.
  channelBox_->clear();
  channelBox_->addItems(view.channels);
  channelBox_->setCurrentIndex(view.channel);
  ShowWholeText(newPasswordEdit_, view.newPassword);
  ShowWholeText(confirmPasswordEdit_, view.confirmPassword);
  ShowWholeText(oldPasswordEdit_, view.oldPassword);
}

// Takes the controls as they stand, without checking the values; a region or channel with no
// selection reads as -1.
ConfigurationView ConfigurationPage::Read() const {
  ConfigurationView view;
  view.bridgeName = bridgeNameEdit_->text();
  // For an editable box this is the text in its edit field, so a typed name is read even when no
  // list item matches it.
  view.networkName = networkNameBox_->currentText();
  view.region = regionBox_->currentIndex();
  view.addressing = automaticAddressRadio_->isChecked() ? Addressing::kAutomatic
                    : fixedAddressRadio_->isChecked()   ? Addressing::kFixed
                                                        : Addressing::kNone;
  view.ip = ipAddressEdit_->text();
  view.subnetMask = subnetMaskEdit_->text();
  view.gateway = gatewayEdit_->text();
  view.networkMode = infrastructureRadio_->isChecked() ? NetworkMode::kInfrastructure
                     : adHocRadio_->isChecked()        ? NetworkMode::kAdHoc
                                                       : NetworkMode::kNone;
  // The items are copied along with the index, so the view can be given back to Show and yield the
  // same list and selection.
  for (int i = 0; i < channelBox_->count(); ++i)
    view.channels << channelBox_->itemText(i);
  view.channel = channelBox_->currentIndex();
  view.oldPassword = oldPasswordEdit_->text();
  view.newPassword = newPasswordEdit_->text();
  view.confirmPassword = confirmPasswordEdit_->text();
  return view;
}

void ConfigurationPage::ShowNetworkNames(const QStringList& names, int selected,
                                         const QString& text) {
  // A name the bridge heard may be longer than one typed; it is chosen whole.
  auto longest = static_cast<int>(text.size());
  for (const QString& name : names)
    longest = std::max(longest, static_cast<int>(name.size()));
  // Room is made before the names go in, because a line edit cuts text beyond its maximum length.
  // With names of 5 and 40 characters and an empty `text`, `longest` is 40.
  MakeRoomFor(networkNameBox_->lineEdit(), longest);
  networkNameBox_->clear();
  networkNameBox_->addItems(names);
  networkNameBox_->setCurrentIndex(selected);
  // This has to come last: clear() empties the edit field, and so does going from the
  // automatically selected first item to -1, so a text set earlier would be lost.
  if (selected < 0) networkNameBox_->setEditText(text);
}

void ConfigurationPage::SetAddressOpen(bool open) {
  for (QLineEdit* edit : {ipAddressEdit_, subnetMaskEdit_, gatewayEdit_})
    SetOpen(edit, open);
}

void ConfigurationPage::SetChannelOpen(bool open) {
  SetOpen(channelBox_, open);
}

}  // namespace kx::ui
