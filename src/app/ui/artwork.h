// The program's own pictures, drawn with QPainter: no image files are needed.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

namespace kx::ui {

// The KX520 logo: a bridge arch under radio waves on a blue-to-teal tile, `size` pixels square.
QPixmap DrawLogo(int size);
// The background picture of the picture message box: a soft panel with a warning mark.
QPixmap DrawNoticePicture(QSize size);
// The glyph of an OK button: a green check mark.
QIcon DrawOkGlyph();

}  // namespace kx::ui
