#include "settings/ui/status_page.h"

#include <QLabel>
#include <QProgressBar>

#include "ui/form_controls.h"

namespace kx::ui {

namespace {

// Texts from the bridge are 8-bit.
QString Latin1(const std::string& text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

StatusPage::StatusPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("tsStatus"));

  constexpr int kCaptionX = 10;
  constexpr int kCaptionWidth = 126;
  constexpr int kValueX = 140;
  constexpr int kValueWidth = 169;
  const auto row = [&](const char* caption, const char* name, int top) {
    Caption(this, caption, kCaptionX, top, kCaptionWidth);
    return StaticText(this, name, QRect(kValueX, top, kValueWidth, kLabelHeight));
  };
  stConnectTo = row("Connect to:", "stConnectTo", 24);
  // A long link text takes a second line when its place is made taller.
  stConnectTo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  stNetMode = row("Network Mode:", "stNetMode", 58);
  stChannel = row("Channel/Frequency:", "stChannel", 82);
  stEncryption = row("Encryption", "stEncryption", 106);
  stIP = row("IP address:", "stIP", 130);
  stTxCount = row("Data Transmitted:", "stTxCount", 154);
  stRxCount = row("Data Received:", "stRxCount", 178);

  Caption(this, "Signal Strength:", kCaptionX, 204, kCaptionWidth);
  pbSignalStrenth = Make<QProgressBar>(this, "pbSignalStrenth", QRect(kValueX, 204, 124, 17));
  pbSignalStrenth->setRange(0, 100);
  pbSignalStrenth->setValue(0);
  pbSignalStrenth->setTextVisible(false);
  lbPercent = Value(this, "lbPercent", QRect(270, 204, 50, kLabelHeight));

  ImageStatus = Logo(this, "ImageStatus", QRect(133, 250, 64, 64));
}

void StatusPage::SetLogo(const QPixmap& logo) {
  ImageStatus->setPixmap(logo);
}

void StatusPage::ShowLink(const StatusDisplay& link) {
  PlaceConnectTo(link.place);
  stConnectTo->setText(Latin1(link.connectTo));
  stChannel->setText(Latin1(link.channel));
  stIP->setText(Latin1(link.ip));
  stTxCount->setText(Latin1(link.txCount));
  stRxCount->setText(Latin1(link.rxCount));
  if (link.signalEnabled) pbSignalStrenth->setEnabled(*link.signalEnabled);
  pbSignalStrenth->setValue(link.signal);
  pbSignalStrenth->repaint();
  lbPercent->setText(Latin1(link.percent));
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
  stConnectTo->setGeometry(stConnectTo->x(), top, stConnectTo->width(), height);
}

void StatusPage::ShowNetworkMode(const QString& text) {
  stNetMode->setText(text);
}

void StatusPage::ShowEncryption(const QString& text) {
  stEncryption->setText(text);
}

}  // namespace kx::ui
