/*
 * Draws one mark, a dot with three concentric arcs opening to the right, on an optional rounded
 * tile, using constants on a 256-unit grid. PaintLogo scales that grid onto any rectangle.
 * LogoImage paints it into a transparent square image, and LogoSvg writes the same shapes as SVG
 * text, so the raster and vector icons share one geometry.
 */
#include "logo.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace koru::app {

namespace {

// Coordinates on a 256 x 256 grid.
constexpr double kGrid = 256;
constexpr double kTileInset = 8, kTileRadius = 40;
constexpr double kDotX = 68, kDotY = 128, kDotRadius = 16;
constexpr double kWaveRadii[] = {48, 88, 128};
constexpr double kWaveWidth = 18;
constexpr double kWaveHalfAngle = 45;  // degrees each side of the horizontal, opening to the right
constexpr const char* kTileColour = "#1f3a5f";
constexpr const char* kMarkColour = "#9dc8f0";

std::string Number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

void PaintLogo(QPainter& p, const QRectF& box, bool tile) {
  // save and restore leave the caller's transform, pen and brush as they were.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(box.topLeft());
  // Each axis is scaled on its own, so a non-square box stretches the mark.
  p.scale(box.width() / kGrid, box.height() / kGrid);
  if (tile) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(QString::fromLatin1(kTileColour)));
    p.drawRoundedRect(QRectF(kTileInset, kTileInset, kGrid - 2 * kTileInset, kGrid - 2 * kTileInset),
                      kTileRadius, kTileRadius);
  }
  const QColor mark(QString::fromLatin1(kMarkColour));
  p.setPen(QPen(mark, kWaveWidth, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  for (double r : kWaveRadii) {
    // Qt arc angles are in sixteenths of a degree, counter-clockwise from three o'clock. A start
    // of -720 and a span of 1440 sweep from 45 degrees below the horizontal to 45 above.
    p.drawArc(QRectF(kDotX - r, kDotY - r, 2 * r, 2 * r), static_cast<int>(-kWaveHalfAngle * 16),
              static_cast<int>(2 * kWaveHalfAngle * 16));
  }
  p.setPen(Qt::NoPen);
  p.setBrush(mark);
  p.drawEllipse(QPointF(kDotX, kDotY), kDotRadius, kDotRadius);
  p.restore();
}

QImage LogoImage(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  // The transparent fill keeps the corners outside the rounded tile see-through.
  image.fill(Qt::transparent);
  QPainter p(&image);
  PaintLogo(p, QRectF(0, 0, size, size), true);
  return image;
}

std::string LogoSvg() {
  const double side = kGrid - 2 * kTileInset;
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n"
      "  <rect x=\"" + Number(kTileInset) + "\" y=\"" + Number(kTileInset) + "\" width=\"" + Number(side) +
      "\" height=\"" + Number(side) + "\" rx=\"" + Number(kTileRadius) + "\" fill=\"" + kTileColour + "\"/>\n"
      "  <g fill=\"none\" stroke=\"" + kMarkColour + "\" stroke-width=\"" + Number(kWaveWidth) +
      "\" stroke-linecap=\"round\">\n";
  const double a = kWaveHalfAngle * std::numbers::pi / 180;
  for (double r : kWaveRadii) {
    // Each arc is given by its end points. For r = 48, x is about 101.94 and dy about 33.94, so
    // the arc runs from (101.94, 94.06) to (101.94, 161.94), and sweep flag 1 draws the right-hand
    // side.
    const double x = kDotX + r * std::cos(a), dy = r * std::sin(a);
    svg += "    <path d=\"M " + Number(x) + " " + Number(kDotY - dy) + " A " + Number(r) + " " + Number(r) +
           " 0 0 1 " + Number(x) + " " + Number(kDotY + dy) + "\"/>\n";
  }
  svg += "  </g>\n  <circle cx=\"" + Number(kDotX) + "\" cy=\"" + Number(kDotY) + "\" r=\"" + Number(kDotRadius) +
         "\" fill=\"" + kMarkColour + "\"/>\n</svg>\n";
  return svg;
}

}  // namespace koru::app
