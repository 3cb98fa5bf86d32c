#include "shell/NetworkDiagnosisWindowController.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/Label.h"
#include "platform/ui/StyledView.h"
#include "shell/KRNetworkDiagnosisBarChartView.h"
#include "shell/KRNetworkDiagnosisManager.h"
#include "shell/KorviaGlobalUI.h"
#include "shell/TipWindowSupport.h"

namespace {

using Chart = KRNetworkDiagnosisBarChartView;

std::unique_ptr<NetworkDiagnosisWindowController>& sharedInstance() {
  static std::unique_ptr<NetworkDiagnosisWindowController> instance;
  return instance;
}

// A plain text: not editable, not selectable, no background.
QLabel* labelWithString(QWidget* parent, const QString& text, int pixelSize, QFont::Weight weight,
                        const QColor& colour) {
  return ui::textLabel(parent, text, pixelSize, weight, colour, {.interactive = false});
}

const QColor kHintColour(174, 174, 178);
constexpr int kHeaderHeight = 44;
constexpr int kEdge = 16;  // chart, bar and legend inset from the card's sides

}  // namespace

NetworkDiagnosisWindowController& NetworkDiagnosisWindowController::shared() {
  if (!sharedInstance()) {
    sharedInstance() =
        std::make_unique<NetworkDiagnosisWindowController>(KRNetworkDiagnosisManager::shared());
  }
  return *sharedInstance();
}

void NetworkDiagnosisWindowController::dismissIfNeeded() { shared().dismiss(); }

void NetworkDiagnosisWindowController::resetShared() { sharedInstance().reset(); }

NetworkDiagnosisWindowController::NetworkDiagnosisWindowController(
    KRNetworkDiagnosisManager& manager)
    : ui::WindowController("NetworkDiagnosisWindowController", QSize(kWidth, kHeight)),
      manager_(manager) {
  buildUI();
  auto& center = foundation::NotificationCenter::defaultCenter();
  std::weak_ptr<bool> alive = alive_;
  updates_ = center.addObserver(KRNetworkDiagnosisManager::kDidUpdateNotification,
                                [this, alive](const foundation::Notification& n) {
                                  if (!alive.lock()) return;
                                  auto* from = n.objectAs<KRNetworkDiagnosisManager*>();
                                  if (from && *from == &manager_) refreshFromManager();
                                });
  // Closed some other way than dismiss (the window system): let go of the host and its overlay.
  willClose_ = center.addObserver(ui::kWindowWillCloseNotification,
                                  [this, alive](const foundation::Notification& n) {
                                    if (!alive.lock()) return;
                                    auto* closing = n.objectAs<QWidget*>();
                                    if (!closing || *closing != window()) return;
                                    clickOutsideMonitor_.remove();
                                    hostWindow_ = nullptr;
                                    removeOverlay();
                                  });
}

NetworkDiagnosisWindowController::~NetworkDiagnosisWindowController() {
  alive_.reset();
  clickOutsideMonitor_.remove();
  removeOverlay();
}

void NetworkDiagnosisWindowController::buildUI() {
  QWidget* w = window();
  // The card is the whole window: no title bar, a close button in the header band instead,
  // and the window moves by its background.
  w->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  w->setWindowTitle(ui::LQ("NetDiag_Title"));
  w->setFixedSize(kWidth, kHeight);
  w->installEventFilter(new korvia::tipwindow::MoveByBackground(w));

  auto* card = new ui::StyledView(w);
  card->setGeometry(0, 0, kWidth, kHeight);
  card->setBackgroundColor(Qt::white);
  card->setClipsToBounds(true);

  auto* header = new ui::StyledView(card);
  header->setGeometry(0, 0, kWidth, kHeaderHeight);
  header->setBackgroundColor(QColor(244, 246, 246));
  auto* title = labelWithString(header, ui::LQ("NetDiag_Title"), 14, QFont::Bold,
                                Chart::defaultRttTextColor());
  title->setAlignment(Qt::AlignCenter);
  title->setGeometry(0, 0, kWidth, kHeaderHeight);

  closeButton_ = new QPushButton(QString::fromUtf8("\u00d7"), header);
  ui::setIdentifier(closeButton_, "netDiag_close");
  closeButton_->setFlat(true);
  closeButton_->setCursor(Qt::PointingHandCursor);
  closeButton_->setToolTip(ui::LQ("NetDiag_Close"));
  closeButton_->setStyleSheet(
      "QPushButton { border: none; background: transparent; color: rgb(110, 110, 115);"
      " font-size: 20px; padding: 0; }"
      "QPushButton:hover { color: rgb(29, 29, 31); }");
  closeButton_->setGeometry(8, (kHeaderHeight - 28) / 2, 28, 28);
  setDefaultButton(closeButton_);
  setEscapeAction([this] { closeButton_->click(); });
  QObject::connect(closeButton_, &QPushButton::clicked, [this] { dismiss(); });

  currentRttField_ = labelWithString(card, "--", 42, QFont::Bold, Chart::defaultRttTextColor());
  unitField_ = labelWithString(card, " ms", 16, QFont::Normal, QColor(110, 110, 115));
  int valueHeight = QFontMetrics(currentRttField_->font()).height();
  currentRttField_->setGeometry(0, kHeaderHeight + 20, 10, valueHeight);
  layoutCurrentValue();

  hintField_ = labelWithString(card, ui::LQ("NetDiag_RttHint"), 11, QFont::Normal, kHintColour);
  hintField_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  hintField_->setWordWrap(true);
  int hintTop = currentRttField_->geometry().bottom() + 1 + 4;
  int hintHeight = QFontMetrics(hintField_->font()).height();
  hintField_->setGeometry(12, hintTop, kWidth - 24, hintHeight);

  chartView_ = new Chart(card);
  int chartTop = hintTop + hintHeight + 14;
  chartView_->setGeometry(kEdge, chartTop, kWidth - 2 * kEdge, 108);

  // Minimum, mean and peak in three equal blocks, value over title.
  const int statsTop = chartTop + 108 + 10;
  const int statsHeight = 52;
  const int rowWidth = kWidth - 24;
  const QString titles[] = {ui::LQ("NetDiag_Min"), ui::LQ("NetDiag_Avg"), ui::LQ("NetDiag_Peak")};
  QLabel** fields[] = {&minField_, &avgField_, &peakField_};
  for (int i = 0; i < 3; ++i) {
    int x = 12 + i * rowWidth / 3;
    int blockWidth = (i + 1) * rowWidth / 3 - i * rowWidth / 3;
    auto* value = labelWithString(card, "--", 16, QFont::Medium, Chart::defaultRttTextColor());
    value->setAlignment(Qt::AlignCenter);
    auto* name = labelWithString(card, titles[i], 11, QFont::Normal, kHintColour);
    name->setAlignment(Qt::AlignCenter);
    int valueH = QFontMetrics(value->font()).height();
    int nameH = QFontMetrics(name->font()).height();
    int top = statsTop + (statsHeight - (valueH + 3 + nameH)) / 2;
    value->setGeometry(x, top, blockWidth, valueH);
    name->setGeometry(x, top + valueH + 3, blockWidth, nameH);
    *fields[i] = value;
  }
  // The two dividers sit at one and two thirds of the card's width.
  for (int i = 1; i <= 2; ++i) {
    auto* divider = new ui::StyledView(card);
    divider->setBackgroundColor(QColor::fromRgbF(90 / 255.f, 179 / 255.f, 1.f, 0.85f));
    divider->setGeometry(i * kWidth / 3 - 1, statsTop + (statsHeight - 33) / 2, 3, 33);
  }

  auto* bar = new ui::StyledView(card);
  int barTop = statsTop + statsHeight + 10;
  bar->setBackgroundColor(QColor(52, 199, 89));
  bar->setGeometry(kEdge, barTop, kWidth - 2 * kEdge, 4);

  // The legend: a red dot and what red means, right-aligned at the bottom.
  auto* legend =
      labelWithString(card, ui::LQ("NetDiag_Legend"), 10, QFont::Normal, QColor(142, 142, 147));
  legend->adjustSize();
  int legendHeight = std::max(7, legend->height());
  int legendBottom = kHeight - 14;
  int legendTop = legendBottom - legendHeight;
  int legendRight = kWidth - kEdge;
  legend->move(legendRight - legend->width(), legendTop);
  auto* dot = new ui::StyledView(card);
  dot->setBackgroundColor(QColor(255, 59, 48));
  dot->setCornerRadius(3.5);
  dot->setGeometry(legend->x() - 6 - 7, legendTop + (legendHeight - 7) / 2, 7, 7);

  refreshFromManager();
}

void NetworkDiagnosisWindowController::layoutCurrentValue() {
  // The value's centre sits 12 left of the card's centre; the unit follows it on its baseline.
  currentRttField_->adjustSize();
  unitField_->adjustSize();
  int y = currentRttField_->y();
  int x = kWidth / 2 - 12 - currentRttField_->width() / 2;
  currentRttField_->move(x, y);
  QFontMetrics value(currentRttField_->font());
  QFontMetrics unit(unitField_->font());
  int baseline = y + value.ascent();
  unitField_->move(x + currentRttField_->width() + 2, baseline - unit.ascent());
}

void NetworkDiagnosisWindowController::applyStatValue(QLabel* field, int64_t rttMs) {
  if (rttMs < 0) {
    field->setTextFormat(Qt::PlainText);
    field->setText("--");
    return;
  }
  // The number at 16 medium, its unit at 11, both in the dark text colour.
  field->setTextFormat(Qt::RichText);
  field->setText(QString("<span style=\"font-size:16px; font-weight:500; color:%2\">%1</span>"
                         "<span style=\"font-size:11px; color:%2\"> ms</span>")
                     .arg(qlonglong(rttMs))
                     .arg(Chart::defaultRttTextColor().name()));
}

void NetworkDiagnosisWindowController::refreshFromManager() {
  int64_t current = manager_.currentRttMs();
  if (current < 0) {
    currentRttField_->setText("--");
    ui::setTextColour(currentRttField_, Chart::defaultRttTextColor());
  } else {
    currentRttField_->setText(QString::number(qlonglong(current)));
    ui::setTextColour(currentRttField_, Chart::colorForRttMs(current));
  }
  layoutCurrentValue();
  chartView_->setSamples(manager_.recentSamples());
  applyStatValue(minField_, manager_.minRttMs());
  applyStatValue(avgField_, manager_.avgRttMs());
  applyStatValue(peakField_, manager_.peakRttMs());
}

bool NetworkDiagnosisWindowController::isVisible() const {
  return window() && window()->isVisible();
}

void NetworkDiagnosisWindowController::showRelativeToWindow(QWidget* host) {
  if (!host || isVisible()) return;
  hostWindow_ = host->window();
  refreshFromManager();
  ui::WindowController::showRelativeToWindow(hostWindow_);
  setLevel(ui::WindowLevel::Floating);
  korvia::KorviaGlobalUI::setIgnoreWindowMouseEvent(true);
  overlayShown_ = true;
  // The press that opened the window is still being handled: watch from the next turn on.
  std::weak_ptr<bool> alive = alive_;
  foundation::DispatchQueue::main().async([this, alive] {
    if (alive.lock() && isVisible()) installClickOutsideMonitor();
  });
}

void NetworkDiagnosisWindowController::installClickOutsideMonitor() {
  clickOutsideMonitor_.remove();
  std::weak_ptr<bool> alive = alive_;
  clickOutsideMonitor_ = ui::ApplicationEvents::addLocalMouseDownMonitor(
      [this, alive](QWidget*, QPoint at) { return alive.lock() && handleMouseDown(at); });
}

bool NetworkDiagnosisWindowController::handleMouseDown(QPoint globalPos) {
  if (!isVisible()) return false;
  if (window()->frameGeometry().contains(globalPos)) return false;
  dismiss();
  return true;
}

void NetworkDiagnosisWindowController::dismiss() {
  clickOutsideMonitor_.remove();
  hostWindow_ = nullptr;
  removeOverlay();
  if (isVisible()) window()->hide();
}

void NetworkDiagnosisWindowController::removeOverlay() {
  if (!overlayShown_) return;
  overlayShown_ = false;
  korvia::KorviaGlobalUI::setIgnoreWindowMouseEvent(false);
}
