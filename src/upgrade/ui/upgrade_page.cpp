#include "upgrade/ui/upgrade_page.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "ui/form_controls.h"

namespace kx::ui {

UpgradePage::UpgradePage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("tsUpgrade"));

  auto* firmware = Group(this, "gbFirmwareUpgrade", "Firmware Upgrade", QRect(6, 4, 318, 226));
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
  versions("gbCurrentVersion", "Current Version", 10, lbOldVersion, lbOldDate, lbOldTime,
           "lbOldVersion", "lbOldDate", "lbOldTime");
  versions("gbNewVersion", "New Version", 162, lbNewVersion, lbNewDate, lbNewTime, "lbNewVersion",
           "lbNewDate", "lbNewTime");

  Caption(firmware, "Firmware File:", 10, 122, 120);
  EditFile = Make<QLineEdit>(firmware, "EditFile", QRect(10, 142, 216, kEditHeight));
  btFile = Button(firmware, "btFile", "Browse", QRect(232, 141, 76, 23));
  ProgressBar2 = Make<QProgressBar>(firmware, "ProgressBar2", QRect(10, 184, 298, 18));
  ProgressBar2->setRange(0, 100);
  ProgressBar2->setValue(0);

  connect(btFile, &QPushButton::clicked, this, &UpgradePage::browseClicked);
}

void UpgradePage::ShowInstalled(const FirmwareView& firmware) {
  lbOldVersion->setText(firmware.version);
  lbOldDate->setText(firmware.date);
  lbOldTime->setText(firmware.time);
}

void UpgradePage::ShowChosen(const FirmwareView& firmware) {
  lbNewVersion->setText(firmware.version);
  lbNewDate->setText(firmware.date);
  lbNewTime->setText(firmware.time);
}

QString UpgradePage::ImagePath() const {
  return EditFile->text();
}

void UpgradePage::SetImagePath(const QString& path) {
  EditFile->setText(path);
}

void UpgradePage::ShowProgress(int percent) {
  ProgressBar2->setValue(percent);
  ProgressBar2->repaint();
}

}  // namespace kx::ui
