#pragma once

#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QWidget>
#include <cstdint>
#include <vector>

// The diagnosis window's chart: one bar per round-trip sample, oldest on the left, coloured by
// quality, the newest labelled with its value, over a light background with a baseline.
class KRNetworkDiagnosisBarChartView : public QWidget {
 public:
  explicit KRNetworkDiagnosisBarChartView(QWidget* parent = nullptr);

  const std::vector<int64_t>& samples() const { return samples_; }
  void setSamples(std::vector<int64_t> samples);

  // Up to 50 ms green, 51 to 90 ms orange, above red (negative values count as good).
  static QColor colorForRttMs(int64_t rttMs);
  static QColor defaultRttTextColor();
  // The value at the top of the scale: the largest of 200 and every sample, rounded down to
  // a multiple of 50, plus 50.
  static int64_t scaleTop(const std::vector<int64_t>& samples);
  // Where each bar goes in a chart of the given size (y downwards), oldest first.
  static std::vector<QRectF> barRects(const std::vector<int64_t>& samples, QSizeF bounds);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<int64_t> samples_;
};
