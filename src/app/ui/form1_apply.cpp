// TForm1's Apply, OK and Cancel, and the change handlers that enable Apply.
#include <QPushButton>
#include <QTabWidget>

#include "app/ui/form1.h"

namespace kx::ui {

void TForm1::EnableApplyOn(const QWidget* page) {
  if (PageControl1->currentWidget() == page) btApply->setEnabled(true);
}

}  // namespace kx::ui
