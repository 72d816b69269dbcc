// StatusPage ("statusPage"): the page that shows the link of the logged-in bridge as the bridge
// reports it: where it is connected, network mode, channel, encryption, IP address, the data
// counters and the signal strength, with the logo below.
//
// The page only shows what it is given; the status loop decides what that is.
#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

#include "settings/status_display.h"

class QLabel;
class QProgressBar;

namespace kx::ui {

class StatusPage final : public QWidget {
  Q_OBJECT

 public:
  explicit StatusPage(QWidget* parent = nullptr);

  void SetLogo(const QPixmap& logo);
  // Shows `link` and moves the link text to its place; the network mode and encryption texts
  // stay as they are. The bar is repainted at once.
  void ShowLink(const StatusDisplay& link);
  void PlaceConnectTo(ConnectToPlace place);
  // Filled from the bridge's settings at login.
  void ShowNetworkMode(const QString& text);
  void ShowEncryption(const QString& text);

 private:
  QLabel* statusLogo_;
  QLabel* connectToValue_;
  QLabel* networkModeValue_;
  QLabel* channelValue_;
  QLabel* encryptionValue_;
  QLabel* ipAddressValue_;
  QLabel* transmittedValue_;
  QLabel* receivedValue_;
  QProgressBar* signalStrengthBar_;
  QLabel* signalPercent_;
};

}  // namespace kx::ui
