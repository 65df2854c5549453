#include "tag_plot.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace koru::app {

namespace {

// A step of 1, 2 or 5 times a power of ten giving about `ticks` intervals over `span`.
double NiceStep(double span, int ticks) {
  if (!(span > 0)) return 1;
  const double raw = span / ticks;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0})
    if (raw <= m * p) return m * p;
  return 10 * p;
}

QString TickText(double v, double step) {
  const int decimals = step >= 1 ? 0 : int(std::ceil(-std::log10(step)));
  return QString::number(v, 'f', std::min(decimals, 4));
}

}  // namespace

TagPlot::TagPlot(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("tagPlot"));
  setAutoFillBackground(false);
}

QColor TagPlot::LineColour(int n) {
  static const QColor kColours[] = {
      QColor(31, 119, 180), QColor(214, 39, 40),  QColor(44, 160, 44),  QColor(255, 127, 14),
      QColor(148, 103, 189), QColor(140, 86, 75), QColor(227, 119, 194), QColor(23, 190, 207),
  };
  static_assert(std::size(kColours) == TagPlot::kColours);
  return kColours[n % int(std::size(kColours))];
}

void TagPlot::SetSeries(std::vector<PlotSeries> series, tags::Millis now, tags::Millis window) {
  series_ = std::move(series);
  now_ = now;
  window_ = std::max<tags::Millis>(window, 1000);
  ComputeRange();
  update();
}

void TagPlot::ComputeRange() {
  double lo = INFINITY, hi = -INFINITY;
  for (const PlotSeries& s : series_)
    for (const auto& segment : s.segments)
      for (const tags::Sample& p : segment) {
        if (p.time < now_ - window_) continue;
        lo = std::min(lo, double(p.value));
        hi = std::max(hi, double(p.value));
      }
  if (!std::isfinite(lo)) {
    lo = 0;
    hi = 1;
  }
  // A margin above and below, so that the extreme readings stand clear of the frame; a flat
  // line sits in the middle.
  const double pad = hi - lo < 1e-9 ? std::max(std::fabs(lo) * 0.1, 1.0) : (hi - lo) * 0.08;
  lo -= pad;
  hi += pad;
  step_ = NiceStep(hi - lo, 4);
  low_ = std::floor(lo / step_) * step_;
  high_ = std::ceil(hi / step_) * step_;
}

void TagPlot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().base());
  const QFontMetrics fm = p.fontMetrics();
  const int lineH = fm.height();

  // The unit(s) above the value axis, the legend on the top line.
  QStringList units;
  for (const PlotSeries& s : series_)
    if (!units.contains(s.unit)) units << s.unit;

  // The legend takes a column on the right: one line per tag.
  int legendW = 0;
  for (const PlotSeries& s : series_) legendW = std::max(legendW, fm.horizontalAdvance(s.label));
  if (legendW > 0) legendW += 22;
  const int left = fm.horizontalAdvance(QStringLiteral("-00000.0")) + 8;
  const int top = lineH + 6;
  const int bottom = height() - lineH - 6;
  const int right = width() - 10 - legendW;
  const QRect area(left, top, std::max(right - left, 10), std::max(bottom - top, 10));

  p.setPen(palette().text().color());
  p.drawText(QRect(2, 2, left + 200, lineH), Qt::AlignLeft | Qt::AlignVCenter, units.join(QStringLiteral(" / ")));

  if (series_.empty()) {
    p.setPen(palette().placeholderText().color());
    p.drawText(area, Qt::AlignCenter, tr("Select tags to plot their values"));
  }

  // Grid and value ticks.
  const QColor grid = palette().mid().color();
  auto yOf = [&](double v) { return area.bottom() - (v - low_) / (high_ - low_) * area.height(); };
  auto xOf = [&](tags::Millis t) { return area.right() - double(now_ - t) / double(window_) * area.width(); };
  p.setPen(QPen(grid, 0, Qt::DotLine));
  for (double v = low_; v <= high_ + step_ / 2; v += step_) {
    const double y = yOf(v);
    p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
  }
  p.setPen(palette().text().color());
  for (double v = low_; v <= high_ + step_ / 2; v += step_) {
    const double y = yOf(v);
    p.drawText(QRectF(0, y - lineH / 2.0, left - 4, lineH), Qt::AlignRight | Qt::AlignVCenter, TickText(v, step_));
  }

  // Time ticks: seconds or minutes before now.
  // The shortest step whose labels do not run into each other.
  const int labelW = fm.horizontalAdvance(QStringLiteral("-00 min")) + 10;
  tags::Millis tick = 300'000;
  for (tags::Millis step : {5'000, 10'000, 15'000, 30'000, 60'000, 120'000}) {
    if (double(step) / double(window_) * area.width() >= labelW) {
      tick = step;
      break;
    }
  }
  for (tags::Millis back = 0; back <= window_; back += tick) {
    const double x = xOf(now_ - back);
    p.setPen(QPen(grid, 0, Qt::DotLine));
    p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    p.setPen(palette().text().color());
    const QString text = back == 0 ? tr("now")
                         : back % 60'000 == 0 ? QStringLiteral("-%1 min").arg(back / 60'000)
                                              : QStringLiteral("-%1 s").arg(back / 1000);
    const int w = fm.horizontalAdvance(text);
    const double tx = std::clamp(x - w / 2.0, double(area.left() - left / 2), double(width() - w - 2));
    p.drawText(QPointF(tx, height() - 4), text);
  }
  p.setPen(palette().text().color());
  p.drawRect(area);

  // The lines, clipped to the area; a sample before the window anchors the line's left end.
  p.setClipRect(area.adjusted(1, 1, 0, 0));
  p.setRenderHint(QPainter::Antialiasing);
  for (const PlotSeries& s : series_) {
    QPainterPath path;
    p.setPen(QPen(s.colour, 1.6));
    for (const auto& segment : s.segments) {
      for (size_t i = 0; i < segment.size(); ++i) {
        const QPointF pt(xOf(segment[i].time), yOf(segment[i].value));
        if (i == 0) path.moveTo(pt); else path.lineTo(pt);
      }
      if (segment.size() == 1) {  // a reading alone between two absences: a dot
        p.setBrush(s.colour);
        p.drawEllipse(QPointF(xOf(segment[0].time), yOf(segment[0].value)), 2.5, 2.5);
        p.setBrush(Qt::NoBrush);
      }
    }
    p.drawPath(path);
  }
  p.setClipping(false);

  // Legend: a line sample and the label, top down beside the area.
  int y = area.top();
  for (const PlotSeries& s : series_) {
    if (y + lineH > area.bottom() + lineH / 2) break;
    p.fillRect(QRect(area.right() + 8, y + lineH / 2 - 1, 10, 3), s.colour);
    p.setPen(s.colour);
    p.drawText(QPoint(area.right() + 22, y + fm.ascent()), s.label);
    y += lineH;
  }
}

}  // namespace koru::app
