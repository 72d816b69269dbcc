// StatusPage ("statusPage"): the page that shows the link of the logged-in bridge as the bridge
// reports it: where it is connected, network mode, channel, encryption, IP address, the data
// counters and the signal strength, with the logo below.
//
// The page only shows what it is given; the status loop decides what that is. It keeps the
// session's signal history (SignalHistory), drawn under the bar, and the alignment mode: while
// someone aims the antenna the page shows the signal in large figures with its peak and average
// on a colour from poor to good, beeps on a new peak when asked to, and tells the status loop
// how often to read (readRateChanged).
#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>
#include <optional>

#include "common/clock.h"
#include "settings/signal_history.h"
#include "settings/status_display.h"

class QCheckBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;

namespace kx::ui {

class SignalGraph;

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

  // --- Signal history and alignment ---
  // How often alignment reads the status unless the user changes it.
  static constexpr int kDefaultAlignmentRate = 4;
  // A new session (a login): the history is cleared and alignment ends.
  void StartSession();
  // One status read at `at`: its signal reading (none when the bridge had none or did not
  // answer) goes into the history, and into the readout while aligning.
  void AddReading(TimePoint at, std::optional<int> percent);
  const SignalHistory& History() const { return history_; }
  bool Aligning() const { return aligning_; }
  const AlignmentReadout& Alignment() const { return tracker_.Readout(); }
  void StartAlignment();
  void StopAlignment();

 signals:
  // Alignment began or its rate changed (reads per second), or it ended (0): the status loop
  // reads that often, or at its own pace again.
  void readRateChanged(int readsPerSecond);

 private:
  void ShowAlignment();

  SignalHistory history_;
  AlignmentTracker tracker_;
  bool aligning_ = false;
  SignalGraph* graph_;
  QPushButton* alignButton_;
  QFrame* alignmentPanel_;
  QLabel* alignmentSignal_;
  QLabel* alignmentPeak_;
  QSpinBox* alignmentRate_;
  QCheckBox* alignmentBeep_;
  QPushButton* stopAlignButton_;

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
