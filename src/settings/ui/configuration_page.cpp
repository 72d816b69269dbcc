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
  void OnDropDown(std::function<void()> handler) { dropDown_ = std::move(handler); }
  void showPopup() override {
    if (dropDown_) dropDown_();
    QComboBox::showPopup();
  }

 private:
  std::function<void()> dropDown_;
};

void SetEditableLength(QComboBox* box, int maxLength) {
  box->setEditable(true);
  box->setInsertPolicy(QComboBox::NoInsert);
  SetTypingLimit(box->lineEdit(), maxLength);
}

}  // namespace

ConfigurationPage::ConfigurationPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("tsConfiguration"));

  constexpr int kCaptionWidth = 136;
  constexpr int kInputX = 148;
  constexpr int kInputWidth = 180;
  Caption(this, "Bridge Name:", 10, 14, kCaptionWidth);
  EditName = Make<QLineEdit>(this, "EditName", QRect(kInputX, 12, kInputWidth, kEditHeight));
  SetTypingLimit(EditName, 32);

  Caption(this, "Network Name (SSID):", 10, 42, kCaptionWidth);
  auto* ssid =
      Make<DropDownComboBox>(this, "cbSSID", QRect(kInputX, 40, kInputWidth, kComboHeight));
  SetEditableLength(ssid, 32);
  ssid->OnDropDown([this] { emit networkNamesWanted(); });
  cbSSID = ssid;

  Caption(this, "Country/Region:", 10, 70, kCaptionWidth);
  cbCountry = Make<QComboBox>(this, "cbCountry", QRect(kInputX, 68, kInputWidth, kComboHeight));
  cbCountry->setMaxVisibleItems(12);

  // Hidden: the channel and the network mode are kept by the bridge as they are.
  lbChannelCaption = Caption(this, "Channel:", 10, 98, kCaptionWidth);
  lbChannelCaption->setObjectName(QStringLiteral("lbChannelCaption"));
  cbChannel = Make<QComboBox>(this, "cbChannel", QRect(kInputX, 96, kInputWidth, kComboHeight));
  SetEditableLength(cbChannel, 32);
  rbInfra = Radio(this, "rbInfra", "Infrastructure Mode", QRect(10, 124, 150, 20));
  rbAdHoc = Radio(this, "rbAdHoc", "AdHoc Mode", QRect(170, 124, 150, 20));
  Exclusive(this, {rbInfra, rbAdHoc});
  for (QWidget* hidden :
       std::initializer_list<QWidget*>{lbChannelCaption, cbChannel, rbInfra, rbAdHoc}) {
    hidden->hide();
  }

  // The three addresses one below the other: Apply writes all three, so all three show (open
  // with a fixed address, grey with an automatic one, like the IP address).
  gbIPAddress = Group(this, "gbIPAddress", "IP Address", QRect(6, 96, 318, 146));
  rbDHCPEnable = Radio(gbIPAddress, "rbDHCPEnable", "Obtain an IP Address Automatically",
                       QRect(10, 20, 298, 20));
  rbDHCPDisable =
      Radio(gbIPAddress, "rbDHCPDisable", "Use The Following IP Address", QRect(10, 42, 298, 20));
  Exclusive(this, {rbDHCPEnable, rbDHCPDisable});
  const auto address = [&](const char* caption, const char* name, int top) {
    QLabel* label = Caption(gbIPAddress, caption, 28, top + 2, 104);
    auto* edit = Make<QLineEdit>(gbIPAddress, name, QRect(134, top, 120, kEditHeight));
    SetIpAddressMask(edit);
    return std::pair{label, edit};
  };
  meIP = address("IP Address:", "meIP", 66).second;
  std::tie(lbSubCaption, meSub) = address("Subnet Mask:", "meSub", 92);
  lbSubCaption->setObjectName(QStringLiteral("lbSubCaption"));
  std::tie(lbGatewayCaption, meGateway) = address("Default Gateway:", "meGateway", 118);
  lbGatewayCaption->setObjectName(QStringLiteral("lbGatewayCaption"));

  gbPassword = Group(this, "gbPassword", "Password", QRect(6, 248, 318, 100));
  const auto password = [&](const char* caption, const char* name, int top) {
    Caption(gbPassword, caption, 10, top + 2, 120);
    auto* edit = Make<QLineEdit>(gbPassword, name, QRect(134, top, 174, kEditHeight));
    SetPasswordEdit(edit, 32);
    return edit;
  };
  meOldPassword = password("Old Password:", "meOldPassword", 20);
  meNewPass = password("New Password:", "meNewPass", 46);
  meConfirmPass = password("Confirm Password:", "meConfirmPass", 72);

  const auto changedHandler = [this] { emit changed(); };
  for (QLineEdit* edit : {EditName, meIP, meSub, meGateway, meNewPass, meConfirmPass})
    OnChange(edit, changedHandler);
  for (QComboBox* box : {cbSSID, cbChannel, cbCountry})
    OnChange(box, changedHandler);
  OnCheck(rbDHCPEnable, [this] { emit addressingClicked(Addressing::kAutomatic); });
  OnCheck(rbDHCPDisable, [this] { emit addressingClicked(Addressing::kFixed); });
  OnCheck(rbInfra, [this] { emit networkModeClicked(NetworkMode::kInfrastructure); });
  OnCheck(rbAdHoc, [this] { emit networkModeClicked(NetworkMode::kAdHoc); });
}

void ConfigurationPage::SetRegionNames(const QStringList& names) {
  cbCountry->clear();
  cbCountry->addItems(names);
}

void ConfigurationPage::Show(const ConfigurationView& view) {
  // The bridge's names are shown whole, also when longer than can be typed: Apply writes back
  // what the fields hold.
  ShowWholeText(cbSSID->lineEdit(), view.networkName);
  ShowWholeText(EditName, view.bridgeName);
  meIP->setText(view.ip);
  meSub->setText(view.subnetMask);
  meGateway->setText(view.gateway);
  if (view.addressing == Addressing::kAutomatic) rbDHCPEnable->setChecked(true);
  if (view.addressing == Addressing::kFixed) rbDHCPDisable->setChecked(true);
  if (view.networkMode == NetworkMode::kInfrastructure) rbInfra->setChecked(true);
  if (view.networkMode == NetworkMode::kAdHoc) rbAdHoc->setChecked(true);
  cbCountry->setCurrentIndex(view.region);
  cbChannel->clear();
  cbChannel->addItems(view.channels);
  cbChannel->setCurrentIndex(view.channel);
  ShowWholeText(meNewPass, view.newPassword);
  ShowWholeText(meConfirmPass, view.confirmPassword);
  ShowWholeText(meOldPassword, view.oldPassword);
}

ConfigurationView ConfigurationPage::Read() const {
  ConfigurationView view;
  view.bridgeName = EditName->text();
  view.networkName = cbSSID->currentText();
  view.region = cbCountry->currentIndex();
  view.addressing = rbDHCPEnable->isChecked()    ? Addressing::kAutomatic
                    : rbDHCPDisable->isChecked() ? Addressing::kFixed
                                                 : Addressing::kNone;
  view.ip = meIP->text();
  view.subnetMask = meSub->text();
  view.gateway = meGateway->text();
  view.networkMode = rbInfra->isChecked()   ? NetworkMode::kInfrastructure
                     : rbAdHoc->isChecked() ? NetworkMode::kAdHoc
                                            : NetworkMode::kNone;
  for (int i = 0; i < cbChannel->count(); ++i)
    view.channels << cbChannel->itemText(i);
  view.channel = cbChannel->currentIndex();
  view.oldPassword = meOldPassword->text();
  view.newPassword = meNewPass->text();
  view.confirmPassword = meConfirmPass->text();
  return view;
}

void ConfigurationPage::ShowNetworkNames(const QStringList& names, int selected,
                                         const QString& text) {
  // A name the bridge heard may be longer than one typed; it is chosen whole.
  auto longest = static_cast<int>(text.size());
  for (const QString& name : names)
    longest = std::max(longest, static_cast<int>(name.size()));
  MakeRoomFor(cbSSID->lineEdit(), longest);
  cbSSID->clear();
  cbSSID->addItems(names);
  cbSSID->setCurrentIndex(selected);
  if (selected < 0) cbSSID->setEditText(text);
}

void ConfigurationPage::SetAddressOpen(bool open) {
  for (QLineEdit* edit : {meIP, meSub, meGateway})
    SetOpen(edit, open);
}

void ConfigurationPage::SetChannelOpen(bool open) {
  SetOpen(cbChannel, open);
}

}  // namespace kx::ui
