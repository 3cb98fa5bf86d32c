/*
 * Draws round-trip times as a bar chart with the newest value written over the last bar.
 * setSamples() replaces the whole series and asks for a repaint; painting then takes its geometry
 * from barRects(), which scales to scaleTop(), and its colours from colorForRttMs(), so the number
 * matches its bar.
 */
#include "shell/KRNetworkDiagnosisBarChartView.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "platform/ui/Assets.h"
#include "platform/ui/Theme.h"

namespace {
constexpr double kSide = 6;    // space left and right of the bars
constexpr double kGap = 3;     // between bars
constexpr double kBottom = 4;  // baseline above the bottom edge
constexpr double kMinBar = 3;  // even a 0 ms sample shows
constexpr double kMinBarWidth = 4;
}  // namespace

KRNetworkDiagnosisBarChartView::KRNetworkDiagnosisBarChartView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground, false);
}

void KRNetworkDiagnosisBarChartView::setSamples(std::vector<int64_t> samples) {
  samples_ = std::move(samples);
  update();
}

// Good, fair and poor in the theme's colours, dark enough to read as text on the card.
QColor KRNetworkDiagnosisBarChartView::colorForRttMs(int64_t rttMs) {
  using ui::theme::Role;
  // Both limits are inclusive: 50 is still good, 51 to 90 fair, and 91 poor.
  if (rttMs <= 50) return ui::theme::color(Role::Success);
  if (rttMs <= 90) return ui::theme::color(Role::Warning);
  return ui::theme::color(Role::Danger);
}

QColor KRNetworkDiagnosisBarChartView::defaultRttTextColor() {
  return ui::theme::color(ui::theme::Role::Text);
}

int64_t KRNetworkDiagnosisBarChartView::scaleTop(const std::vector<int64_t>& samples) {
  int64_t largest = 200;
  for (int64_t s : samples) largest = std::max(largest, s);
  // Rounds down to a multiple of 50 and adds 50, so the top lies above the largest sample: 249
  // gives 250, and 250 gives 300. Starting from 200 keeps a series of small values from filling
  // the chart.
  return largest / 50 * 50 + 50;
}

std::vector<QRectF> KRNetworkDiagnosisBarChartView::barRects(const std::vector<int64_t>& samples,
                                                             QSizeF bounds) {
  std::vector<QRectF> rects;
  if (samples.empty()) return rects;
  const double n = double(samples.size());
  const double baseline = bounds.height() - kBottom;
  const double top = double(scaleTop(samples));
  const double width = std::max(kMinBarWidth, (bounds.width() - 2 * kSide - kGap * (n - 1)) / n);
  for (size_t i = 0; i < samples.size(); ++i) {
    // At a height of 64 the baseline is 60, so with a top of 250 a 100 ms sample gets a bar of 24;
    // results below 3 are raised to it.
    double h = std::max(kMinBar, double(samples[i]) / top * baseline);
    double x = kSide + double(i) * (width + kGap);
    rects.emplace_back(x, baseline - h, width, h);
  }
  return rects;
}

void KRNetworkDiagnosisBarChartView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath outline;
  outline.addRoundedRect(QRectF(rect()), ui::theme::kRadiusS, ui::theme::kRadiusS);
  p.fillPath(outline, ui::theme::color(ui::theme::Role::SurfaceAlt));
  p.setClipPath(outline);

  if (samples_.empty()) {
    QFont f = font();
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(ui::theme::color(ui::theme::Role::TextSecondary));
    p.drawText(rect(), Qt::AlignCenter, ui::LQ("NetDiag_WaitingData"));
    // Leaving here also keeps the back() calls further down off empty vectors.
    return;
  }

  const auto rects = barRects(samples_, QSizeF(size()));
  for (size_t i = 0; i < rects.size(); ++i) {
    QPainterPath bar;
    bar.addRoundedRect(rects[i], 3, 3);
    p.fillPath(bar, colorForRttMs(samples_[i]));
  }

  // The newest value above its bar, in the bar's colour.
  const QRectF& last = rects.back();
  QColor text = colorForRttMs(samples_.back());
  QFont f = font();
  f.setPixelSize(9);
  f.setWeight(QFont::Medium);
  p.setFont(f);
  QFontMetricsF metrics(f);
  QString value = QString::number(qlonglong(samples_.back()));
  double textWidth = metrics.horizontalAdvance(value);
  // Sits 2 above the bar but stops at the top edge, so the number overlaps a tall bar instead of
  // being cut off. drawText() takes a text baseline, hence the ascent added below.
  double textTop = std::max(0.0, last.top() - metrics.height() - 2);
  p.setPen(text);
  p.drawText(QPointF(last.center().x() - textWidth / 2, textTop + metrics.ascent()), value);

  const double baseline = height() - kBottom;
  p.setPen(QPen(ui::theme::color(ui::theme::Role::Border), 1));
  p.drawLine(QPointF(kSide, baseline), QPointF(width() - kSide, baseline));
}
