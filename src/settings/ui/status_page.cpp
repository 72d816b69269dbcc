/*
 * Builds the page from fixed pixel positions in the constructor and afterwards copies given values
 * into the labels, the bar and the graph. Readings arrive through AddReading, which feeds the
 * history and, while alignment runs, the tracker whose readout ShowAlignment draws. The aligning_
 * flag gates both the tracker and the rate signal, so a nonzero rate is emitted only between
 * StartAlignment and StopAlignment. ShowLink works on its own widgets and touches neither the
 * history nor the tracker.
 */
#include "settings/ui/status_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>

#include "settings/ui/signal_graph.h"
#include "ui/form_controls.h"
#include "ui/toolkit.h"

namespace kx::ui {

namespace {

// The colours of the alignment figure, from poor to good.
QColor LevelColour(SignalLevel level) {
  // kGood leaves the switch instead of returning, so the function has one final return that also
  // covers a value outside the enumerators.
  switch (level) {
    case SignalLevel::kPoor:
      return QColor(0xd9, 0x53, 0x4f);
    case SignalLevel::kFair:
      return QColor(0xf0, 0xad, 0x4e);
    case SignalLevel::kGood:
      break;
  }
  return QColor(0x5c, 0xb8, 0x5c);
}

// A reading of 0 is still a reading and gives "0%"; only an empty optional gives "N/A".
QString PercentOrNone(const std::optional<int>& percent) {
  return percent ? QStringLiteral("%1%").arg(*percent) : QStringLiteral("N/A");
}

}  // namespace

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

  graph_ = new SignalGraph(this, history_);
  graph_->setGeometry(QRect(kCaptionX, 228, 312, 44));
  statusLogo_ = Logo(this, "statusLogo", QRect(133, 278, 64, 64));
  alignButton_ = Button(this, "alignButton", "Align", QRect(252, 318, 70, 23));
  alignButton_->setToolTip(
      QStringLiteral("Read the signal several times a second while you aim the antenna"));
  connect(alignButton_, &QPushButton::clicked, this, &StatusPage::StartAlignment);

  // Alignment: over the graph and the logo while it runs.
  alignmentPanel_ = Make<QFrame>(this, "alignmentPanel", QRect(kCaptionX, 226, 312, 118));
  alignmentPanel_->setFrameShape(QFrame::StyledPanel);
  // A child widget does not paint its own background by default; without the fill the graph and
  // the logo would show through the panel.
  alignmentPanel_->setAutoFillBackground(true);
  alignmentSignal_ = Make<QLabel>(alignmentPanel_, "alignmentSignal", QRect(6, 6, 120, 60));
  alignmentSignal_->setAlignment(Qt::AlignCenter);
  // Needed for the level colour: ShowAlignment sets it as the palette's Window colour, which is
  // painted only when the label fills its background.
  alignmentSignal_->setAutoFillBackground(true);
  QFont large = alignmentSignal_->font();
  large.setPixelSize(30);
  large.setBold(true);
  alignmentSignal_->setFont(large);
  alignmentPeak_ = Make<QLabel>(alignmentPanel_, "alignmentPeak", QRect(134, 6, 172, 60));
  alignmentPeak_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  alignmentRate_ = Make<QSpinBox>(alignmentPanel_, "alignmentRate", QRect(6, 74, 92, 23));
  // The lower bound of 1 keeps a running alignment from emitting 0, which listeners take as its
  // end.
  alignmentRate_->setRange(1, 10);
  alignmentRate_->setValue(kDefaultAlignmentRate);
  alignmentRate_->setSuffix(QStringLiteral(" reads/s"));
  alignmentRate_->setToolTip(QStringLiteral("How often the signal is read while aligning"));
  // A change made while alignment is off stays in the spin box and goes out with the next
  // StartAlignment.
  connect(alignmentRate_, &QSpinBox::valueChanged, this, [this](int rate) {
    if (aligning_) emit readRateChanged(rate);
  });
  alignmentBeep_ = Make<QCheckBox>(alignmentPanel_, "alignmentBeep", QRect(104, 74, 146, 23));
  alignmentBeep_->setText(QStringLiteral("Beep on a new peak"));
  stopAlignButton_ = Button(alignmentPanel_, "stopAlignButton", "Stop", QRect(254, 74, 52, 23));
  connect(stopAlignButton_, &QPushButton::clicked, this, &StatusPage::StopAlignment);
  alignmentPanel_->hide();
}

// A running alignment ends first, so its 0 rate goes out before the history is emptied. The
// tracker keeps its last readout until the next StartAlignment resets it.
void StatusPage::StartSession() {
  StopAlignment();
  history_.Clear();
  graph_->HistoryChanged();
}

// The history takes empty readings too; the tracker sees only those that arrive during alignment.
void StatusPage::AddReading(TimePoint at, std::optional<int> percent) {
  history_.Add(at, percent);
  graph_->HistoryChanged();
  if (!aligning_) return;
  tracker_.Add(percent);
  ShowAlignment();
  // Asked after Add, so the flag belongs to the reading just taken.
  if (tracker_.Readout().newPeak && alignmentBeep_->isChecked()) QApplication::beep();
}

// A second call while aligning returns early and so keeps the peak and average gathered so far.
// Otherwise the reset readout is drawn before the panel appears, so figures of an earlier run do
// not flash up.
void StatusPage::StartAlignment() {
  if (aligning_) return;
  aligning_ = true;
  tracker_.Reset();
  ShowAlignment();
  alignButton_->hide();
  alignmentPanel_->show();
  // The panel spans y 226 to 344 and has to cover the graph (228 to 272) and the logo (278 to
  // 342), which stay visible underneath.
  alignmentPanel_->raise();
  emit readRateChanged(alignmentRate_->value());
}

// The guard matters for StartSession, which calls this whether or not alignment runs: without it a
// 0 rate would be emitted each time.
void StatusPage::StopAlignment() {
  if (!aligning_) return;
  aligning_ = false;
  alignmentPanel_->hide();
  alignButton_->show();
  emit readRateChanged(0);
}

void StatusPage::ShowAlignment() {
  const AlignmentReadout& readout = tracker_.Readout();
  alignmentSignal_->setText(PercentOrNone(readout.current));
  QPalette colours = alignmentSignal_->palette();
  // With no current reading the label goes back to the page's own background, or the colour of the
  // previous level would stay behind "N/A".
  colours.setColor(QPalette::Window, readout.current ? LevelColour(LevelOf(*readout.current))
                                                     : palette().color(QPalette::Window));
  alignmentSignal_->setPalette(colours);
  // Both texts go into one arg() call, which replaces the markers in a single pass, so the percent
  // signs inside the values cannot be taken for markers.
  alignmentPeak_->setText(QStringLiteral("Peak: %1\nAverage: %2")
                              .arg(PercentOrNone(readout.peak),
                                   readout.average
                                       ? QStringLiteral("%1%").arg(*readout.average, 0, 'f', 1)
                                       : QStringLiteral("N/A")));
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
  // An empty signalEnabled leaves the bar enabled or disabled as it was.
  if (link.signalEnabled) signalStrengthBar_->setEnabled(*link.signalEnabled);
  // QProgressBar ignores a value outside its range of 0 to 100 and keeps the one before.
  signalStrengthBar_->setValue(link.signal);
  signalStrengthBar_->repaint();
  signalPercent_->setText(Latin1(link.percent));
}

// Moves the link text vertically and keeps its x and width. Two lines take y 20 to 49, which still
// ends above the network mode row at 58; kKeep returns before any geometry is set.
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
