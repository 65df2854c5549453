#pragma once
// The live plot of the Tags panel: the main value of a few tags over the last minutes, one line
// per tag, a time axis (seconds before now) and the values' unit. A small painter widget: it
// draws at most a few hundred points per line a few times a second, which needs no chart library.
#include <QColor>
#include <QString>
#include <QWidget>

#include <vector>

#include "tag_table.h"

namespace koru::app {

struct PlotSeries {
  uint64_t key = 0;  // the tag's
  QString label;
  QString unit;
  QColor colour;
  // The pieces of line, oldest first: a line is never drawn from one piece to the next.
  std::vector<std::vector<tags::Sample>> segments;
};

class TagPlot : public QWidget {
  Q_OBJECT

 public:
  explicit TagPlot(QWidget* parent = nullptr);

  // The lines to draw, as of `now` on the table's clock, over the last `window` milliseconds.
  void SetSeries(std::vector<PlotSeries> series, tags::Millis now, tags::Millis window);
  const std::vector<PlotSeries>& Series() const { return series_; }
  tags::Millis Window() const { return window_; }
  // The value range drawn: the readings' range widened by a margin, then rounded out to tick
  // steps, so that no reading lies on the frame.
  double Low() const { return low_; }
  double High() const { return high_; }

  QSize sizeHint() const override { return {400, 160}; }
  QSize minimumSizeHint() const override { return {160, 90}; }

  // The colour of the n-th line.
  static QColor LineColour(int n);
  static constexpr int kColours = 8;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void ComputeRange();

  std::vector<PlotSeries> series_;
  tags::Millis now_ = 0;
  tags::Millis window_ = 120'000;
  double low_ = 0, high_ = 1, step_ = 0.2;
};

}  // namespace koru::app
