// kx520-icon: a build step that renders the window's logo (the same drawing the window uses for
// its icon) into the icon theme's folder layout: <folder>/<N>x<N>/apps/kx520-util.png.
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QString>
#include <cstdio>

#include "app/ui/artwork.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kx520-icon FOLDER\n");
    return 2;
  }
  // A build has no display; the drawing needs none.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString folder = QString::fromLocal8Bit(argv[1]);
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const QString dir = QStringLiteral("%1/%2x%2/apps").arg(folder).arg(size);
    const QString file = dir + QStringLiteral("/kx520-util.png");
    if (!QDir().mkpath(dir) || !kx::ui::DrawLogo(size).save(file, "PNG")) {
      std::fprintf(stderr, "kx520-icon: cannot write %s\n", file.toLocal8Bit().constData());
      return 1;
    }
  }
  return 0;
}
