// kx520-screenshots: renders the main window (login state and each page) and the message
// windows to PNG files, so the look can be reviewed without a display.
//
//   QT_QPA_PLATFORM=offscreen kx520-screenshots <output folder>
//
// The windows run over a fake adapter; the pages show sample values, as after a login.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>

#include "gui_rig.h"

namespace {

using kx::ui::TForm1;

bool Save(QWidget& window, const QDir& folder, const QString& name) {
  window.show();
  QApplication::processEvents();
  const QString path = folder.filePath(name + QStringLiteral(".png"));
  const bool saved = window.grab().save(path);
  std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
  return saved;
}

void ShowSampleValues(TForm1& form) {
  form.cbStations->addItems({QStringLiteral("Lobby 00-0c-43-12-34-56"), QStringLiteral("BROWSE")});
  form.stConnectTo->setText(QStringLiteral("OfficeNet  00-0c-43-ab-cd-ef"));
  form.stNetMode->setText(QStringLiteral("Infrastructure"));
  form.stChannel->setText(QStringLiteral("6 / 2.437GHz"));
  form.stEncryption->setText(QStringLiteral("WEP128"));
  form.stIP->setText(QStringLiteral("192.168.1.20"));
  form.stTxCount->setText(QStringLiteral("1234"));
  form.stRxCount->setText(QStringLiteral("  56"));
  form.pbSignalStrenth->setValue(57);
  form.lbPercent->setText(QStringLiteral("57%"));

  form.EditName->setText(QStringLiteral("Lobby"));
  form.cbSSID->setEditText(QStringLiteral("OfficeNet"));
  form.cbCountry->setCurrentIndex(11);
  form.rbDHCPDisable->setChecked(true);
  form.meIP->setText(QStringLiteral("192.168.1.20"));

  form.rbWEP128->setChecked(true);
  form.cbAuth->setCurrentIndex(0);
  form.rbManual->setChecked(true);
  form.EditPassPhrase->setEnabled(false);
  for (QLineEdit* key : {form.EditKey1, form.EditKey2, form.EditKey3, form.EditKey4}) {
    key->setText(QStringLiteral("**********"));
  }
  form.rbKey1->setChecked(true);

  const char* const rows[][5] = {
      {"OfficeNet", "00-0c-43-ab-cd-ef", "           6", "          57%", "    WEP On"},
      {"Guest", "00-0c-43-11-22-33", "          11", "          23%", "    WEP Off"},
  };
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 5; ++c) {
      form.StringGrid1->SetCell(c, r + 1, QString::fromLatin1(rows[r][c]));
    }
  }

  form.lbOldVersion->setText(QStringLiteral("1.2.7"));
  form.lbOldDate->setText(QStringLiteral("Mar 3 2003"));
  form.lbOldTime->setText(QStringLiteral("10:12:40"));
  form.lbNewVersion->setText(QStringLiteral("1.3.0"));
  form.lbNewDate->setText(QStringLiteral("May 20 2003"));
  form.lbNewTime->setText(QStringLiteral("09:30:02"));
  form.EditFile->setText(QStringLiteral("/home/user/kx520-1.3.0.bin"));
  form.ProgressBar2->setValue(40);

  form.lbBridgeName->setText(QStringLiteral("Lobby"));
  form.lbDomain->setText(QStringLiteral("USA"));
  form.lbFWVersion->setText(QStringLiteral("1.2.7"));
  form.lbMAC->setText(QStringLiteral("00-0c-43-12-34-56"));
  form.lbUIVersion->setText(QStringLiteral("2.0"));
  form.lbUIDate->setText(QStringLiteral("May 22 2003 17:44:44"));
}

void ShowPage(TForm1& form, QWidget* page) {
  form.plLogin->hide();
  form.PageControl1->show();
  form.PageControl1->setCurrentWidget(page);
  const bool upgrade = page == form.tsUpgrade;
  for (QPushButton* button : {form.btLogin, form.btExit})
    button->hide();
  for (QPushButton* button : {form.btUpgrade, form.btCancel2, form.btLogout2}) {
    button->setVisible(upgrade);
  }
  for (QPushButton* button : {form.btApply, form.btCancel, form.btOK, form.btBrowse}) {
    button->setVisible(!upgrade);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("KX520 Utility"));
  const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots"));
  if (!QDir().mkpath(folder.path())) {
    std::fprintf(stderr, "cannot create %s\n", qPrintable(folder.path()));
    return 1;
  }

  bool ok = true;
  {
    kx::ui::testing::GuiRig rig;
    kx::ui::testing::Shown shown;
    auto windows = rig.CreateWindows(shown);
    TForm1& form = windows->form1;
    form.BrowseTimer->stop();
    ShowSampleValues(form);
    form.btLogin->setEnabled(true);
    ok &= Save(form, folder, QStringLiteral("login"));
    const std::pair<QWidget*, const char*> pages[] = {
        {form.tsStatus, "status"},     {form.tsConfiguration, "configuration"},
        {form.tsSecurity, "security"}, {form.tsStations, "stations"},
        {form.tsUpgrade, "upgrade"},   {form.tsAbout, "about"},
    };
    for (const auto& [page, name] : pages) {
      ShowPage(form, page);
      ok &= Save(form, folder, QString::fromLatin1(name));
    }

    windows->messageFormVTX.Label1->setText(QStringLiteral("Invalid Password!!"));
    ok &= Save(windows->messageFormVTX, folder, QStringLiteral("message"));
    ok &= Save(windows->yesNoForm, folder, QStringLiteral("region-question"));
    windows->messageForm.Label1->setText(QStringLiteral("A picture message"));
    ok &= Save(windows->messageForm, folder, QStringLiteral("picture-message"));
  }
  {
    kx::ui::testing::GuiRig rig({kx::ui::testing::DeniedAdapter()});
    kx::ui::testing::Shown shown;
    auto windows = rig.CreateWindows(shown);
    windows->form1.BrowseTimer->stop();
    ok &= Save(windows->form1, folder, QStringLiteral("login-without-permission"));
  }
  return ok ? 0 : 1;
}
