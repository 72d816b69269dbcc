// The program's own pictures, drawn with QPainter: no image files are needed.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

namespace kx::ui {

// The KX520 logo: a bridge arch under radio waves on a blue-to-teal tile, `size` pixels square.
QPixmap DrawLogo(int size);

}  // namespace kx::ui
