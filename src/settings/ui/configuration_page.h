// ConfigurationPage ("configurationPage"): the bridge's own settings: bridge name, network name
// (SSID), region, IP addressing (address, subnet mask and gateway) and password. The channel list
// and the network-mode buttons exist but stay hidden: the bridge keeps them as they are.
//
// The page shows a ConfigurationView and reads its controls back into one; deciding what is
// valid and storing it is the settings logic's. Its signals run for every change, the user's
// or the program's, inside the call that made it (see ui/toolkit.h).
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace kx::ui {

// Which addressing button is checked; kNone only before the first display.
enum class Addressing { kNone, kAutomatic, kFixed };
// Which (hidden) network-mode button is checked; kNone only before the first display.
enum class NetworkMode { kNone, kInfrastructure, kAdHoc };

// The inputs of the Configuration page as plain values.
struct ConfigurationView {
  QString bridgeName;
  QString networkName;  // the SSID text
  int region = -1;      // position in the region list; -1 for none
  Addressing addressing = Addressing::kNone;
  QString ip;  // the address edits' texts, digits and dots
  QString subnetMask;
  QString gateway;
  NetworkMode networkMode = NetworkMode::kNone;
  QStringList channels;  // items of the channel list
  int channel = -1;      // selected item of it; -1 for none
  QString oldPassword;
  QString newPassword;
  QString confirmPassword;
};

class ConfigurationPage final : public QWidget {
  Q_OBJECT

 public:
  explicit ConfigurationPage(QWidget* parent = nullptr);

  // Fills the region list, once at start-up; positions in it are the view's region values.
  void SetRegionNames(const QStringList& names);
  // Shows `view`: texts, selections and checks. A button whose value is kNone keeps its check.
  void Show(const ConfigurationView& view);
  ConfigurationView Read() const;
  // Replaces the items and the text of the network-name list with `names`, selecting item
  // `selected` (-1: none, the box then shows `text`).
  void ShowNetworkNames(const QStringList& names, int selected, const QString& text = {});
  // Open: the three address edits take input; grey: they show the menu colour and do not.
  void SetAddressOpen(bool open);
  void SetChannelOpen(bool open);

 signals:
  // A setting changed: name, network name, region, channel, an address, the new password or
  // its confirmation (the old password alone is no change).
  void changed();
  // An addressing button became checked.
  void addressingClicked(Addressing addressing);
  // A network-mode button became checked.
  void networkModeClicked(NetworkMode mode);
  // The network-name list is about to drop down: the moment to fill it with the names heard.
  void networkNamesWanted();

 private:
  QLineEdit* bridgeNameEdit_;
  QComboBox* networkNameBox_;
  QComboBox* regionBox_;
  QLabel* channelCaption_;
  QComboBox* channelBox_;
  QRadioButton* infrastructureRadio_;
  QRadioButton* adHocRadio_;
  QGroupBox* addressGroup_;
  QRadioButton* automaticAddressRadio_;
  QRadioButton* fixedAddressRadio_;
  QLineEdit* ipAddressEdit_;
  QLabel* subnetMaskCaption_;
  QLineEdit* subnetMaskEdit_;
  QLabel* gatewayCaption_;
  QLineEdit* gatewayEdit_;
  QGroupBox* passwordGroup_;
  QLineEdit* oldPasswordEdit_;
  QLineEdit* newPasswordEdit_;
  QLineEdit* confirmPasswordEdit_;
};

}  // namespace kx::ui
