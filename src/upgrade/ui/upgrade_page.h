// UpgradePage ("upgradePage"): the firmware upgrade: version, date and time of the installed image
// and of the chosen image file, the path of the file with its Browse button, and the transfer
// progress. The Upgrade and Cancel buttons of this page sit below the pages, on the main window.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace kx::ui {

// Version, date and time of a firmware image, as texts.
struct FirmwareView {
  QString version;
  QString date;
  QString time;
};

class UpgradePage final : public QWidget {
  Q_OBJECT

 public:
  explicit UpgradePage(QWidget* parent = nullptr);

  // The image running in the bridge ("Current Version").
  void ShowInstalled(const FirmwareView& firmware);
  // The image in the chosen file ("New Version").
  void ShowChosen(const FirmwareView& firmware);
  // The path of the image file, as chosen or typed.
  QString ImagePath() const;
  void SetImagePath(const QString& path);
  // Sets the progress bar (0 to 100) and repaints it at once.
  void ShowProgress(int percent);

 signals:
  // The user asked to choose an image file.
  void browseClicked();

 private:
  QLabel* installedVersionValue_;
  QLabel* installedDateValue_;
  QLabel* installedTimeValue_;
  QLabel* chosenVersionValue_;
  QLabel* chosenDateValue_;
  QLabel* chosenTimeValue_;
  QLineEdit* imagePathEdit_;
  QPushButton* browseButton_;
  QProgressBar* progressBar_;
};

}  // namespace kx::ui
