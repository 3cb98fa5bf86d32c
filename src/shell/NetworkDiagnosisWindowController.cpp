/*
 * Shows a diagnosis manager's round-trip figures in a small frameless card. The constructor builds
 * the widgets once and then subscribes to the manager's updates; each update and each showing runs
 * refreshFromManager, which pulls the values from the manager. Showing also turns on a global
 * mouse-ignore setting and, one turn of the main queue later, a monitor that closes the card on a
 * press outside it. Dismissal, closing by the window system and destruction each undo both.
 * Callbacks that may run late hold a weak reference to alive_ and check it before they touch the
 * controller.
 */
#include "shell/NetworkDiagnosisWindowController.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/StyledView.h"
#include "platform/ui/Theme.h"
#include "platform/ui/WindowController.h"
#include "shell/KRNetworkDiagnosisBarChartView.h"
#include "shell/KRNetworkDiagnosisManager.h"
#include "shell/KorviaGlobalUI.h"
#include "shell/TipWindowSupport.h"

namespace {

using Chart = KRNetworkDiagnosisBarChartView;

std::unique_ptr<NetworkDiagnosisWindowController>& sharedInstance() {
  return ui::windowHolder<NetworkDiagnosisWindowController>();
}

using ui::theme::Role;
using ui::theme::TextStyle;

// A plain text: not editable, not selectable, no background.
QLabel* diagnosisLabel(const QString& text, TextStyle style, Role role) {
  auto* l = new QLabel(text);
  ui::theme::styleLabel(l, style, role);
  l->setTextInteractionFlags(Qt::NoTextInteraction);
  return l;
}

// A fill of one of the theme's colours (the header band, the dividers, the bar, the legend dot).
QWidget* diagnosisFill(Role role, double alpha = 1.0) {
  // Callers that need StyledView's own setters may cast the result back, as the legend dot does;
  // keep the created type if this changes.
  auto* v = new ui::StyledView;
  QColor c = ui::theme::color(role);
  c.setAlphaF(float(alpha));
  v->setBackgroundColor(c);
  return v;
}

// The close button's cross, drawn: the image set has no picture for it.
class DiagnosisCloseButton : public QPushButton {
 public:
  DiagnosisCloseButton() {
    setFixedSize(28, 28);
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
  }

 protected:
  // Replaces the button's whole drawing, so neither a frame nor a text appears. The inset of 9 on
  // each side of the 28-pixel square leaves a 10 by 10 cross, drawn in the stronger text colour
  // while the pointer is over it.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ui::theme::color(underMouse() ? Role::Text : Role::TextSecondary), 1.6,
                  Qt::SolidLine, Qt::RoundCap));
    const QRectF r = QRectF(rect()).adjusted(9, 9, -9, -9);
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomLeft());
  }
};

constexpr int kHeaderHeight = 44;
constexpr int kEdge = 16;  // chart, bar and legend inset from the card's sides

}  // namespace

// Builds the window on the first call, and again on the first call after resetShared, always for
// the process's shared manager.
NetworkDiagnosisWindowController& NetworkDiagnosisWindowController::shared() {
  if (!sharedInstance()) {
    sharedInstance() =
        std::make_unique<NetworkDiagnosisWindowController>(KRNetworkDiagnosisManager::shared());
    ui::releaseWithApplication(&NetworkDiagnosisWindowController::resetShared);
  }
  return *sharedInstance();
}

// Goes through shared(), so the window is built if there is none yet. Dismissing one that is not
// shown hides nothing.
void NetworkDiagnosisWindowController::dismissIfNeeded() { shared().dismiss(); }

void NetworkDiagnosisWindowController::resetShared() { sharedInstance().reset(); }

// The manager is kept by reference and must outlive this window. The widgets are built before the
// observers are added, because an update writes straight into the labels and the chart.
NetworkDiagnosisWindowController::NetworkDiagnosisWindowController(
    KRNetworkDiagnosisManager& manager)
    : ui::WindowController("NetworkDiagnosisWindowController", QSize(kWidth, kHeight)),
      manager_(manager) {
  buildUI();
  auto& center = foundation::NotificationCenter::defaultCenter();
  std::weak_ptr<bool> alive = alive_;
  updates_ = center.addObserver(KRNetworkDiagnosisManager::kDidUpdateNotification,
                                [this, alive](const foundation::Notification& n) {
                                  // The destructor resets alive_, so a failed lock means the
                                  // controller is gone or going and its members must not be used.
                                  if (!alive.lock()) return;
                                  auto* from = n.objectAs<KRNetworkDiagnosisManager*>();
                                  // Another manager may post the same notification; its updates
                                  // are not for this window.
                                  if (from && *from == &manager_) refreshFromManager();
                                });
  // Closed some other way than dismiss (the window system): let go of the host and its overlay.
  willClose_ = center.addObserver(ui::kWindowWillCloseNotification,
                                  [this, alive](const foundation::Notification& n) {
                                    if (!alive.lock()) return;
                                    auto* closing = n.objectAs<QWidget*>();
                                    // The notification is posted for other windows too, and their
                                    // closing must leave this one's state alone.
                                    if (!closing || *closing != window()) return;
                                    clickOutsideMonitor_.remove();
                                    hostWindow_ = nullptr;
                                    removeOverlay();
                                  });
}

NetworkDiagnosisWindowController::~NetworkDiagnosisWindowController() {
  // Dropped first, so a callback that runs during the rest of the teardown returns at once.
  alive_.reset();
  clickOutsideMonitor_.remove();
  // Without this, destroying the window while it is shown would leave the global mouse-ignore
  // setting on.
  removeOverlay();
}

// Stacks the rows from top to bottom in one column: header, current value, hint, chart,
// statistics, bar and legend. The last step fills in the values, so each label and the chart must
// exist by then.
void NetworkDiagnosisWindowController::buildUI() {
  QWidget* w = window();
  // The card is the whole window: no title bar, a close button in the header band instead,
  // and the window moves by its background.
  w->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  w->setWindowTitle(ui::LQ("NetDiag_Title"));
  w->setFixedSize(kWidth, kHeight);
  ui::theme::polish(w);
  w->installEventFilter(new korvia::tipwindow::MoveByBackground(w));

  auto* fill = new QVBoxLayout(w);
  fill->setContentsMargins(0, 0, 0, 0);
  auto* card = new ui::StyledView;
  card->setObjectName("netDiag_card");
  card->setBackgroundColor(ui::theme::color(Role::Surface));
  card->setClipsToBounds(true);
  fill->addWidget(card);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 14);
  column->setSpacing(0);
  // A widget across the card, inset from its edges.
  auto addInset = [column](QWidget* widget) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(kEdge, 0, kEdge, 0);
    row->addWidget(widget);
    column->addLayout(row);
  };

  // The header band: the close button, the title centred over the window.
  QWidget* header = diagnosisFill(Role::SurfaceAlt);
  header->setFixedHeight(kHeaderHeight);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(8, 0, 8, 0);
  closeButton_ = new DiagnosisCloseButton;
  ui::setIdentifier(closeButton_, "netDiag_close");
  closeButton_->setToolTip(ui::LQ("NetDiag_Close"));
  closeButton_->setAccessibleName(ui::LQ("NetDiag_Close"));
  headerRow->addWidget(closeButton_);
  auto* title = diagnosisLabel(ui::LQ("NetDiag_Title"), TextStyle::Heading, Role::Text);
  title->setAlignment(Qt::AlignCenter);
  headerRow->addWidget(title, 1);
  headerRow->addSpacing(closeButton_->width());  // keeps the title centred
  column->addWidget(header);
  setDefaultButton(closeButton_);
  // Escape takes the close button's path and so ends in dismiss, with its full cleanup.
  setEscapeAction([this] { closeButton_->click(); });
  QObject::connect(closeButton_, &QPushButton::clicked, [this] { dismiss(); });

  // The current value, its unit on the same baseline just after it.
  column->addSpacing(20);
  auto* valueRow = new QHBoxLayout;
  valueRow->setSpacing(2);
  valueRow->addStretch(1);
  currentRttField_ = diagnosisLabel("--", TextStyle::Title, Role::Text);
  QFont big = currentRttField_->font();
  big.setPixelSize(42);
  big.setBold(true);
  currentRttField_->setFont(big);
  unitField_ = diagnosisLabel(" ms", TextStyle::Body, Role::TextSecondary);
  // Bottom-aligned, the unit lifted by the difference of the two descents: one baseline.
  const int lift = QFontMetrics(big).descent() - QFontMetrics(unitField_->font()).descent();
  // With descents of 10 and 3 pixels, for example, the unit is lifted by 7. The clamp avoids a
  // negative margin should the unit's font have the deeper descent.
  unitField_->setContentsMargins(0, 0, 0, std::max(0, lift));
  valueRow->addWidget(currentRttField_, 0, Qt::AlignBottom);
  valueRow->addWidget(unitField_, 0, Qt::AlignBottom);
  valueRow->addStretch(1);
  column->addLayout(valueRow);

  column->addSpacing(4);
  hintField_ = diagnosisLabel(ui::LQ("NetDiag_RttHint"), TextStyle::Small, Role::TextSecondary);
  hintField_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  hintField_->setWordWrap(true);
  hintField_->setContentsMargins(12, 0, 12, 0);
  column->addWidget(hintField_);

  column->addSpacing(14);
  chartView_ = new Chart;
  chartView_->setFixedHeight(108);
  addInset(chartView_);

  // Minimum, mean and peak in three equal blocks, value over title, divided by two lines.
  column->addSpacing(10);
  auto* stats = new QHBoxLayout;
  stats->setContentsMargins(12, 0, 12, 0);
  stats->setSpacing(0);
  const QString titles[] = {ui::LQ("NetDiag_Min"), ui::LQ("NetDiag_Avg"), ui::LQ("NetDiag_Peak")};
  // Addresses of the members, in the same order as the titles, so the loop can store each new
  // value label in its field. Reordering one array means reordering the other.
  QLabel** fields[] = {&minField_, &avgField_, &peakField_};
  for (int i = 0; i < 3; ++i) {
    // A divider goes before the second and third block, which gives two lines for three blocks.
    if (i > 0) {
      QWidget* divider = diagnosisFill(Role::Accent, 0.85);
      divider->setFixedSize(3, 33);
      stats->addWidget(divider, 0, Qt::AlignVCenter);
    }
    auto* block = new QVBoxLayout;
    block->setSpacing(3);
    auto* value = diagnosisLabel("--", TextStyle::Body, Role::Text);
    value->setAlignment(Qt::AlignCenter);
    auto* name = diagnosisLabel(titles[i], TextStyle::Small, Role::TextSecondary);
    name->setAlignment(Qt::AlignCenter);
    block->addWidget(value);
    block->addWidget(name);
    // The equal stretch factor shares the width left beside the fixed dividers evenly among the
    // blocks.
    stats->addLayout(block, 1);
    *fields[i] = value;
  }
  auto* statsBox = new QWidget;
  statsBox->setFixedHeight(52);
  statsBox->setLayout(stats);
  column->addWidget(statsBox);

  column->addSpacing(10);
  QWidget* bar = diagnosisFill(Role::Success);
  bar->setFixedHeight(4);
  addInset(bar);
  // Takes up the height left over in the fixed-size card, which keeps the legend at the bottom.
  column->addStretch(1);

  // The legend: a dot in the poor colour and what it means, right-aligned at the bottom.
  auto* legendRow = new QHBoxLayout;
  legendRow->setContentsMargins(kEdge, 0, kEdge, 0);
  legendRow->setSpacing(6);
  legendRow->addStretch(1);
  auto* dot = static_cast<ui::StyledView*>(diagnosisFill(Role::Danger));
  // Half of the dot's 7-pixel side, which turns the square into a circle.
  dot->setCornerRadius(3.5);
  dot->setFixedSize(7, 7);
  legendRow->addWidget(dot, 0, Qt::AlignVCenter);
  auto* legend = diagnosisLabel(ui::LQ("NetDiag_Legend"), TextStyle::Small, Role::TextSecondary);
  legendRow->addWidget(legend);
  column->addLayout(legendRow);

  refreshFromManager();
}

void NetworkDiagnosisWindowController::layoutCurrentValue() {
  // The layout places value and unit; a new value only asks it to look again.
  if (QWidget* parent = currentRttField_->parentWidget()) {
    if (parent->layout()) parent->layout()->activate();
  }
}

// A negative value means there is nothing to show and gives a bare "--" without a unit. Zero
// counts as a measurement. The text format is set on both paths, since the same label switches
// between plain and rich text.
void NetworkDiagnosisWindowController::applyStatValue(QLabel* field, int64_t rttMs) {
  if (rttMs < 0) {
    field->setTextFormat(Qt::PlainText);
    field->setText("--");
    return;
  }
  // The number at 16 medium, its unit at 11, both in the text colour.
  field->setTextFormat(Qt::RichText);
  // The colour marker %2 appears twice and one arg call fills both places. A value of 25 reads "25
  // ms", with the unit in the smaller size.
  field->setText(QString("<span style=\"font-size:16px; font-weight:500; color:%2\">%1</span>"
                         "<span style=\"font-size:11px; color:%2\"> ms</span>")
                     .arg(qlonglong(rttMs))
                     .arg(Chart::defaultRttTextColor().name()));
}

// Copies the manager's present state into the widgets and keeps nothing of its own, so it can be
// called at any time after buildUI has made them. A negative current value stands for no
// measurement.
void NetworkDiagnosisWindowController::refreshFromManager() {
  int64_t current = manager_.currentRttMs();
  if (current < 0) {
    currentRttField_->setText("--");
    QPalette pal = currentRttField_->palette();
    // The colour is put back as well, or the placeholder would keep the one chosen for the last
    // measured value.
    pal.setColor(QPalette::WindowText, Chart::defaultRttTextColor());
    currentRttField_->setPalette(pal);
  } else {
    currentRttField_->setText(QString::number(qlonglong(current)));
    QPalette pal = currentRttField_->palette();
    pal.setColor(QPalette::WindowText, Chart::colorForRttMs(current));
    currentRttField_->setPalette(pal);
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

// Hides the base class's method of the same name and calls it by its qualified name for the actual
// showing. Values are refreshed beforehand, so the card does not open with old figures.
void NetworkDiagnosisWindowController::showRelativeToWindow(QWidget* host) {
  if (!host || isVisible()) return;
  hostWindow_ = host->window();
  refreshFromManager();
  ui::WindowController::showRelativeToWindow(hostWindow_);
  setLevel(ui::WindowLevel::Floating);
  korvia::KorviaGlobalUI::setIgnoreWindowMouseEvent(true);
  // Records that the mouse-ignore setting was turned on here, so removeOverlay knows it has to
  // turn it off.
  overlayShown_ = true;
  // The press that opened the window is still being handled: watch from the next turn on.
  std::weak_ptr<bool> alive = alive_;
  foundation::DispatchQueue::main().async([this, alive] {
    // By the time this runs the window may have been destroyed or dismissed again; a monitor
    // installed then would have nothing to close.
    if (alive.lock() && isVisible()) installClickOutsideMonitor();
  });
}

void NetworkDiagnosisWindowController::installClickOutsideMonitor() {
  // Drops a monitor left from an earlier call before the new one takes its place.
  clickOutsideMonitor_.remove();
  std::weak_ptr<bool> alive = alive_;
  clickOutsideMonitor_ = ui::ApplicationEvents::addLocalMouseDownMonitor(
      [this, alive](QWidget*, QPoint at) { return alive.lock() && handleMouseDown(at); });
}

// Compares in global coordinates. With the card's corner at (100, 100) and its size of 360 by 400,
// a press at x 459 is inside and goes through, while one at x 460 dismisses the card and is
// swallowed.
bool NetworkDiagnosisWindowController::handleMouseDown(QPoint globalPos) {
  if (!isVisible()) return false;
  if (window()->frameGeometry().contains(globalPos)) return false;
  dismiss();
  return true;
}

// Can be called when nothing is shown: each step then has no visible effect. The monitor, host and
// mouse setting are released before the window is hidden.
void NetworkDiagnosisWindowController::dismiss() {
  clickOutsideMonitor_.remove();
  hostWindow_ = nullptr;
  removeOverlay();
  if (isVisible()) window()->hide();
}

// The flag makes repeated calls harmless: the setting is turned off once for each showing that
// turned it on, however many of the closing paths run.
void NetworkDiagnosisWindowController::removeOverlay() {
  if (!overlayShown_) return;
  overlayShown_ = false;
  korvia::KorviaGlobalUI::setIgnoreWindowMouseEvent(false);
}
