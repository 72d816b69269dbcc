// StatusPage (tsStatus): the page that shows the link of the logged-in bridge as the bridge
// reports it: where it is connected, network mode, channel, encryption, IP address, the data
// counters and the signal strength, with the logo below.
//
// The page only shows what it is given; the status loop decides what that is.
#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

class QLabel;
class QProgressBar;

namespace kx::ui {

// The link as the Status page shows it, every figure already in its text form.
struct LinkStatusView {
  QString connectTo;  // network name and access point, "Scanning . . ." or empty
  QString channel;
  QString ip;
  QString txCount;
  QString rxCount;
  int signal = 0;           // position of the signal bar, 0 to 100
  bool signalKnown = true;  // false: the bar is shown disabled
  QString percent;          // the text beside the bar
};

// Where the link text sits: its usual one-line place, a taller place with room for a second
// line (a long network name), or the place it takes after the link was lost.
enum class ConnectToPlace { kOneLine, kTwoLines, kCleared };

class StatusPage final : public QWidget {
  Q_OBJECT

 public:
  explicit StatusPage(QWidget* parent = nullptr);

  void SetLogo(const QPixmap& logo);
  // Shows `link`; the network mode and encryption texts stay as they are. The bar is repainted
  // at once.
  void ShowLink(const LinkStatusView& link);
  void PlaceConnectTo(ConnectToPlace place);
  // Filled from the bridge's settings at login.
  void ShowNetworkMode(const QString& text);
  void ShowEncryption(const QString& text);

 private:
  QLabel* ImageStatus;
  QLabel* stConnectTo;
  QLabel* stNetMode;
  QLabel* stChannel;
  QLabel* stEncryption;
  QLabel* stIP;
  QLabel* stTxCount;
  QLabel* stRxCount;
  QProgressBar* pbSignalStrenth;
  QLabel* lbPercent;
};

}  // namespace kx::ui
