#include "settings/ui/status_page.h"

#include <QLabel>
#include <QProgressBar>

#include "ui/form_controls.h"
#include "ui/toolkit.h"

namespace kx::ui {

namespace {}  // namespace

StatusPage::StatusPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("statusPage"));

  constexpr int kCaptionX = 10;
  constexpr int kCaptionWidth = 126;
  constexpr int kValueX = 140;
  constexpr int kValueWidth = 169;
  const auto row = [&](const char* caption, const char* name, int top) {
    Caption(this, caption, kCaptionX, top, kCaptionWidth);
    return StaticText(this, name, QRect(kValueX, top, kValueWidth, kLabelHeight));
  };
  connectToValue_ = row("Connect to:", "connectToValue", 24);
  // A long link text takes a second line when its place is made taller.
  connectToValue_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  networkModeValue_ = row("Network Mode:", "networkModeValue", 58);
  channelValue_ = row("Channel/Frequency:", "channelValue", 82);
  encryptionValue_ = row("Encryption", "encryptionValue", 106);
  ipAddressValue_ = row("IP address:", "ipAddressValue", 130);
  transmittedValue_ = row("Data Transmitted:", "transmittedValue", 154);
  receivedValue_ = row("Data Received:", "receivedValue", 178);

  Caption(this, "Signal Strength:", kCaptionX, 204, kCaptionWidth);
  signalStrengthBar_ = Make<QProgressBar>(this, "signalStrengthBar", QRect(kValueX, 204, 124, 17));
  signalStrengthBar_->setRange(0, 100);
  signalStrengthBar_->setValue(0);
  signalStrengthBar_->setTextVisible(false);
  signalPercent_ = Value(this, "signalPercent", QRect(270, 204, 50, kLabelHeight));

  statusLogo_ = Logo(this, "statusLogo", QRect(133, 250, 64, 64));
}

void StatusPage::SetLogo(const QPixmap& logo) {
  statusLogo_->setPixmap(logo);
}

void StatusPage::ShowLink(const StatusDisplay& link) {
  PlaceConnectTo(link.place);
  connectToValue_->setText(Latin1(link.connectTo));
  channelValue_->setText(Latin1(link.channel));
  ipAddressValue_->setText(Latin1(link.ip));
  transmittedValue_->setText(Latin1(link.txCount));
  receivedValue_->setText(Latin1(link.rxCount));
  if (link.signalEnabled) signalStrengthBar_->setEnabled(*link.signalEnabled);
  signalStrengthBar_->setValue(link.signal);
  signalStrengthBar_->repaint();
  signalPercent_->setText(Latin1(link.percent));
}

void StatusPage::PlaceConnectTo(ConnectToPlace place) {
  int top = 24;
  int height = kLabelHeight;
  switch (place) {
    case ConnectToPlace::kKeep:
      return;
    case ConnectToPlace::kOneLine:
      break;
    case ConnectToPlace::kTwoLines:
      top = 20;
      height = 29;
      break;
    case ConnectToPlace::kCleared:
      top = 16;
      break;
  }
  connectToValue_->setGeometry(connectToValue_->x(), top, connectToValue_->width(), height);
}

void StatusPage::ShowNetworkMode(const QString& text) {
  networkModeValue_->setText(text);
}

void StatusPage::ShowEncryption(const QString& text) {
  encryptionValue_->setText(text);
}

}  // namespace kx::ui
