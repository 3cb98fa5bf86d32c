#pragma once

#include <QPointer>
#include <memory>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ApplicationEvents.h"
#include "platform/ui/WindowController.h"

class KRNetworkDiagnosisBarChartView;
class KRNetworkDiagnosisManager;
class QLabel;
class QPushButton;

// The small window a click on the signal icon opens over the main window: the current round
// trip, a bar chart of the recent samples, and their minimum, mean and peak. It follows the
// diagnosis manager while shown and closes on a click anywhere else in the application's own
// windows (that click does nothing else), on its close button, or when the session ends.
// One per process. Main thread only.
class NetworkDiagnosisWindowController : public ui::WindowController {
 public:
  static constexpr int kWidth = 360;
  static constexpr int kHeight = 400;

  static NetworkDiagnosisWindowController& shared();
  static void dismissIfNeeded();
  static void resetShared();  // tests

  // Follows the given manager (the process's one in the application).
  explicit NetworkDiagnosisWindowController(KRNetworkDiagnosisManager& manager);
  ~NetworkDiagnosisWindowController() override;

  // Centred over the host window; nothing when there is none or the window is already shown.
  void showRelativeToWindow(QWidget* host);
  void dismiss();
  bool isVisible() const;
  QWidget* hostWindow() const { return hostWindow_; }
  void refreshFromManager();

  QLabel* currentRttField() const { return currentRttField_; }
  QLabel* unitField() const { return unitField_; }
  QLabel* hintField() const { return hintField_; }
  QLabel* minField() const { return minField_; }
  QLabel* avgField() const { return avgField_; }
  QLabel* peakField() const { return peakField_; }
  KRNetworkDiagnosisBarChartView* chartView() const { return chartView_; }
  QPushButton* closeButton() const { return closeButton_; }

  // What a mouse press at a global point does while the window is shown: true when it is
  // swallowed (outside the window: the window closes).
  bool handleMouseDown(QPoint globalPos);

 private:
  void buildUI();
  void layoutCurrentValue();
  void applyStatValue(QLabel* field, int64_t rttMs);
  void installClickOutsideMonitor();
  void removeOverlay();

  KRNetworkDiagnosisManager& manager_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  QLabel* currentRttField_ = nullptr;
  QLabel* unitField_ = nullptr;
  QLabel* hintField_ = nullptr;
  QLabel* minField_ = nullptr;
  QLabel* avgField_ = nullptr;
  QLabel* peakField_ = nullptr;
  KRNetworkDiagnosisBarChartView* chartView_ = nullptr;
  QPushButton* closeButton_ = nullptr;
  ui::ApplicationEvents::Monitor clickOutsideMonitor_;
  foundation::Observation updates_;
  foundation::Observation willClose_;
  QPointer<QWidget> hostWindow_;
  bool overlayShown_ = false;
};
