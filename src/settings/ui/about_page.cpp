/*
 * Builds a page of labels at fixed places once; the setters then replace only their contents,
 * passing each value on as it comes.
 */
#include "settings/ui/about_page.h"

#include <QGroupBox>
#include <QLabel>

#include "ui/form_controls.h"

namespace kx::ui {

AboutPage::AboutPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("aboutPage"));

  aboutLogo_ = Logo(this, "aboutLogo", QRect(133, 8, 64, 64));

  auto* device = Group(this, "deviceGroup", "Device", QRect(6, 82, 318, 134));
  // Puts a caption and its value label on one row and returns the value label, the part that
  // changes later. `top` counts from the group's own top edge, so both groups can start at 22.
  const auto fact = [](QWidget* group, const char* caption, const char* name, int top) {
    Caption(group, caption, 10, top, 116);
    return Value(group, name, QRect(128, top, 186, kLabelHeight));
  };
  modelNameValue_ = fact(device, "Model Name:", "modelNameValue", 22);
  bridgeNameValue_ = fact(device, "Bridge Name:", "bridgeNameValue", 44);
  domainValue_ = fact(device, "Regulatory Domain:", "domainValue", 66);
  firmwareVersionValue_ = fact(device, "Firmware Version:", "firmwareVersionValue", 88);
  macAddressValue_ = fact(device, "MAC Address:", "macAddressValue", 110);

  auto* utility =
      Group(this, "utilityGroup", "Wireless LAN Configuration Utility", QRect(6, 224, 318, 72));
  utilityVersionValue_ = fact(utility, "Version:", "utilityVersionValue", 22);
  utilityDateValue_ = fact(utility, "Date:", "utilityDateValue", 44);
}

void AboutPage::SetLogo(const QPixmap& logo) {
  aboutLogo_->setPixmap(logo);
}

void AboutPage::ShowModelName(const QString& name) {
  modelNameValue_->setText(name);
}

// Overwrites all six texts, so a field left empty in `facts` blanks its label. The model name is
// not among them and stays as it was.
void AboutPage::ShowFacts(const DeviceFactsView& facts) {
  bridgeNameValue_->setText(facts.bridgeName);
  domainValue_->setText(facts.domain);
  firmwareVersionValue_->setText(facts.firmwareVersion);
  macAddressValue_->setText(facts.macAddress);
  utilityVersionValue_->setText(facts.utilityVersion);
  utilityDateValue_->setText(facts.utilityDate);
}

}  // namespace kx::ui
