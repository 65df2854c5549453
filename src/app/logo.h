#pragma once
// The KORU mark: a transmitter dot sending three radio waves, on a dark blue tile. One geometry
// draws the window's picture and icon and writes the installed icons (SVG and PNG).
#include <QImage>
#include <QRectF>
#include <string>

class QPainter;

namespace koru::app {

// Paints the mark scaled into box; with tile, the rounded background tile too.
void PaintLogo(QPainter& p, const QRectF& box, bool tile);
// The icon, size x size pixels, corners outside the tile transparent.
QImage LogoImage(int size);
// The icon as scalable vector graphics (a 256 x 256 view box).
std::string LogoSvg();

}  // namespace koru::app
