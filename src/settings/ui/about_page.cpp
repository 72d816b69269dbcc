#include "settings/ui/about_page.h"

#include <QGroupBox>
#include <QLabel>

#include "ui/form_controls.h"

namespace kx::ui {

AboutPage::AboutPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("tsAbout"));

  ImageAbout = Logo(this, "ImageAbout", QRect(133, 8, 64, 64));

  auto* device = Group(this, "gbDevice", "Device", QRect(6, 82, 318, 134));
  const auto fact = [](QWidget* group, const char* caption, const char* name, int top) {
    Caption(group, caption, 10, top, 116);
    return Value(group, name, QRect(128, top, 186, kLabelHeight));
  };
  lbDeviceName = fact(device, "Model Name:", "lbDeviceName", 22);
  lbBridgeName = fact(device, "Bridge Name:", "lbBridgeName", 44);
  lbDomain = fact(device, "Regulatory Domain:", "lbDomain", 66);
  lbFWVersion = fact(device, "Firmware Version:", "lbFWVersion", 88);
  lbMAC = fact(device, "MAC Address:", "lbMAC", 110);

  auto* utility =
      Group(this, "gbUtility", "Wireless LAN Configuration Utility", QRect(6, 224, 318, 72));
  lbUIVersion = fact(utility, "Version:", "lbUIVersion", 22);
  lbUIDate = fact(utility, "Date:", "lbUIDate", 44);
}

void AboutPage::SetLogo(const QPixmap& logo) {
  ImageAbout->setPixmap(logo);
}

void AboutPage::ShowModelName(const QString& name) {
  lbDeviceName->setText(name);
}

void AboutPage::ShowFacts(const DeviceFactsView& facts) {
  lbBridgeName->setText(facts.bridgeName);
  lbDomain->setText(facts.domain);
  lbFWVersion->setText(facts.firmwareVersion);
  lbMAC->setText(facts.macAddress);
  lbUIVersion->setText(facts.utilityVersion);
  lbUIDate->setText(facts.utilityDate);
}

}  // namespace kx::ui
