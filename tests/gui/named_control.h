// Finds a control of a window or page by its name, as a user finds it by its caption: the
// tests reach the controls the way the program names them, not through the page's members.
#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

namespace kx::ui::testing {

// The control of kind `Control` named `name` under `root`; ends the test program when there is
// none, since every later check would be meaningless.
template <typename Control>
Control* Named(const QObject* root, const char* name) {
  auto* control = root->findChild<Control*>(QString::fromLatin1(name));
  if (control == nullptr) qFatal("no control named %s of the expected kind", name);
  return control;
}

}  // namespace kx::ui::testing
