// AboutPage ("aboutPage"): the logo, the facts of the logged-in bridge (model, bridge name,
// regulatory domain, firmware version, MAC address) and the utility's own version and date.
#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

class QLabel;

namespace kx::ui {

// The facts the About page shows, as texts.
struct DeviceFactsView {
  QString bridgeName;
  QString domain;
  QString firmwareVersion;
  QString macAddress;
  QString utilityVersion;
  QString utilityDate;
};

class AboutPage final : public QWidget {
  Q_OBJECT

 public:
  explicit AboutPage(QWidget* parent = nullptr);

  void SetLogo(const QPixmap& logo);
  // The model name is the program's own, shown from start-up on.
  void ShowModelName(const QString& name);
  void ShowFacts(const DeviceFactsView& facts);

 private:
  QLabel* aboutLogo_;
  QLabel* modelNameValue_;
  QLabel* bridgeNameValue_;
  QLabel* domainValue_;
  QLabel* firmwareVersionValue_;
  QLabel* macAddressValue_;
  QLabel* utilityVersionValue_;
  QLabel* utilityDateValue_;
};

}  // namespace kx::ui
