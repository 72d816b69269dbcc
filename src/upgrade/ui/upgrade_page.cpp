/*
 * Builds the upgrade page from fixed rectangles and passes texts and a percentage between its
 * controls and the caller. It opens no file and sends nothing: a Browse click leaves as
 * browseClicked, and the caller answers through SetImagePath, ShowChosen and ShowProgress. The
 * controls are created once in the constructor, so the other methods can use their pointers
 * without a check.
 */
#include "upgrade/ui/upgrade_page.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "ui/form_controls.h"

namespace kx::ui {

UpgradePage::UpgradePage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("upgradePage"));

  auto* firmware = Group(this, "firmwareUpgradeGroup", "Firmware Upgrade", QRect(6, 4, 318, 226));
  // Builds one version group and hands its three value labels back through the pointer references,
  // which are the page's members. The groups span 10 to 156 and 162 to 308, and the Browse button
  // and the progress bar end at 308 too, so a change of width has to be made in all of them.
  const auto versions = [&](const char* name, const char* title, int left, QLabel*& version,
                            QLabel*& date, QLabel*& time, const char* versionName,
                            const char* dateName, const char* timeName) {
    auto* group = Group(firmware, name, title, QRect(left, 20, 146, 90));
    Caption(group, "Version", 8, 22, 50);
    Caption(group, "Date", 8, 44, 50);
    Caption(group, "Time", 8, 66, 50);
    version = Value(group, versionName, QRect(58, 22, 84, kLabelHeight));
    date = Value(group, dateName, QRect(58, 44, 84, kLabelHeight));
    time = Value(group, timeName, QRect(58, 66, 84, kLabelHeight));
  };
  versions("installedVersionGroup", "Current Version", 10, installedVersionValue_,
           installedDateValue_, installedTimeValue_, "installedVersionValue", "installedDateValue",
           "installedTimeValue");
  versions("chosenVersionGroup", "New Version", 162, chosenVersionValue_, chosenDateValue_,
           chosenTimeValue_, "chosenVersionValue", "chosenDateValue", "chosenTimeValue");

  Caption(firmware, "Firmware File:", 10, 122, 120);
  imagePathEdit_ = Make<QLineEdit>(firmware, "imagePathEdit", QRect(10, 142, 216, kEditHeight));
  browseButton_ = Button(firmware, "browseButton", "Browse", QRect(232, 141, 76, 23));
  progressBar_ = Make<QProgressBar>(firmware, "progressBar", QRect(10, 184, 298, 18));
  progressBar_->setRange(0, 100);
  // A new QProgressBar stands below its minimum and shows no percentage; 0 makes it start as an
  // empty bar at 0%.
  progressBar_->setValue(0);

  connect(browseButton_, &QPushButton::clicked, this, &UpgradePage::browseClicked);
}

void UpgradePage::ShowInstalled(const FirmwareView& firmware) {
  installedVersionValue_->setText(firmware.version);
  installedDateValue_->setText(firmware.date);
  installedTimeValue_->setText(firmware.time);
}

void UpgradePage::ShowChosen(const FirmwareView& firmware) {
  chosenVersionValue_->setText(firmware.version);
  chosenDateValue_->setText(firmware.date);
  chosenTimeValue_->setText(firmware.time);
}

QString UpgradePage::ImagePath() const {
  return imagePathEdit_->text();
}

void UpgradePage::SetImagePath(const QString& path) {
  imagePathEdit_->setText(path);
}

void UpgradePage::ShowProgress(int percent) {
  progressBar_->setValue(percent);
  // setValue alone may leave the painting to the event loop; repaint draws before returning, so
  // the bar moves even while the caller keeps the loop waiting.
  progressBar_->repaint();
}

}  // namespace kx::ui
