// The main window's Security page handlers.
#include "app/ui/form1.h"

namespace kx::ui {

void TForm1::ShowSecurityPage() {
  // the Security page shows the bridge's WEP settings
}

}  // namespace kx::ui
