// The installed icons: the SVG that koru-logo writes must show what the PNG (and the window)
// shows. The SVG's own numbers are read back and looked up in the painted image.
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "logo.h"

namespace koru::app {
namespace {

// The first element of the tag, "<tag ... >".
std::string Element(const std::string& svg, const std::string& tag) {
  const size_t start = svg.find("<" + tag + " ");
  if (start == std::string::npos) return {};
  return svg.substr(start, svg.find('>', start) + 1 - start);
}

std::string Text(const std::string& element, const std::string& name) {
  const std::string key = " " + name + "=\"";
  const size_t start = element.find(key);
  if (start == std::string::npos) {
    ADD_FAILURE() << "no " << name << " in " << element;
    return {};
  }
  const size_t from = start + key.size();
  return element.substr(from, element.find('"', from) - from);
}

double Attr(const std::string& element, const std::string& name) {
  const std::string text = Text(element, name);
  return text.empty() ? 0 : std::stod(text);
}

// Whether the pixel is the colour, allowing for rounding in the blend.
::testing::AssertionResult PixelIs(const QImage& image, double x, double y, const std::string& colour) {
  const QColor want(QString::fromStdString(colour));
  const QColor got = image.pixelColor(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
  if (got.alpha() == 255 && std::abs(got.red() - want.red()) <= 2 && std::abs(got.green() - want.green()) <= 2 &&
      std::abs(got.blue() - want.blue()) <= 2) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "(" << x << ", " << y << ") is " << got.name(QColor::HexArgb).toStdString()
                                       << ", not " << colour;
}

TEST(Logo, SvgShowsWhatThePngShows) {
  const std::string svg = LogoSvg();
  const QImage png = LogoImage(256);
  ASSERT_EQ(png.size(), QSize(256, 256));
  ASSERT_NE(svg.find("viewBox=\"0 0 256 256\""), std::string::npos);

  const std::string rect = Element(svg, "rect");
  const std::string tile = Text(rect, "fill");
  const double x0 = Attr(rect, "x"), y0 = Attr(rect, "y"), side = Attr(rect, "width"), rx = Attr(rect, "rx");
  EXPECT_EQ(png.pixelColor(0, 0).alpha(), 0);                      // outside the tile
  EXPECT_EQ(png.pixelColor(x0 + rx / 4, y0 + rx / 4).alpha(), 0);  // the rounded corner
  EXPECT_TRUE(PixelIs(png, x0 + rx, y0 + rx, tile));
  EXPECT_TRUE(PixelIs(png, x0 + side - rx, y0 + side - rx, tile));

  const std::string circle = Element(svg, "circle");
  const std::string mark = Text(circle, "fill");
  const double cx = Attr(circle, "cx"), cy = Attr(circle, "cy"), r = Attr(circle, "r");
  EXPECT_TRUE(PixelIs(png, cx, cy, mark));
  EXPECT_TRUE(PixelIs(png, cx - r - 3, cy, tile));

  const std::string group = Element(svg, "g");
  EXPECT_EQ(Text(group, "stroke"), mark);
  const double half = Attr(group, "stroke-width") / 2;

  // Each wave: an arc about the dot, through the point straight right of it.
  int waves = 0;
  for (size_t at = svg.find(" d=\""); at != std::string::npos; at = svg.find(" d=\"", at + 1), ++waves) {
    double sx = 0, sy = 0, radius = 0, ry = 0, ex = 0, ey = 0;
    ASSERT_EQ(std::sscanf(svg.c_str() + at, " d=\"M %lf %lf A %lf %lf 0 0 1 %lf %lf\"", &sx, &sy, &radius, &ry, &ex, &ey), 6)
        << svg.substr(at, 60);
    EXPECT_EQ(ry, radius);
    EXPECT_NEAR(std::hypot(sx - cx, sy - cy), radius, 0.01);
    EXPECT_NEAR(std::hypot(ex - cx, ey - cy), radius, 0.01);
    const double spread = std::atan2(cy - sy, sx - cx);  // half the opening, above and below
    EXPECT_NEAR(std::atan2(ey - cy, ex - cx), spread, 1e-3);
    EXPECT_TRUE(PixelIs(png, cx + radius, cy, mark)) << "wave " << radius;
    EXPECT_TRUE(PixelIs(png, cx + radius + half + 3, cy, tile)) << "wave " << radius;
    for (double sign : {-1.0, 1.0}) {
      const double inside = spread * 0.7, outside = spread + (half + 4) / radius;
      EXPECT_TRUE(PixelIs(png, cx + radius * std::cos(inside), cy + sign * radius * std::sin(inside), mark))
          << "wave " << radius;
      EXPECT_TRUE(PixelIs(png, cx + radius * std::cos(outside), cy + sign * radius * std::sin(outside), tile))
          << "wave " << radius;
    }
  }
  EXPECT_EQ(waves, 3);
}

}  // namespace
}  // namespace koru::app
