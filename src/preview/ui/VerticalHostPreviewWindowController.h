#pragma once

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QToolBar>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Scheduler.h"
#include "preview/H264Decoder.h"
#include "preview/ImageLoader.h"
#include "preview/KRReverseCastServer.h"
#include "preview/ui/PreviewEnvironment.h"
#include "preview/ui/PreviewVideoView.h"
#include "preview/ui/TextFieldInput.h"
#include "preview/ui/VerticalDrawView.h"

namespace preview {

// The separate window that shows a receiver whose screen is rotated by 90 or 270 degrees (a
// portrait screen), and sends clicks, drags, right clicks, toolbar buttons, keys, typed text and
// annotation strokes back on the text command channel. Pictures come from the shared decoder
// (receivers that stream their screen; across networks through the reverse-cast client) or
// from the JPEG poller. Main queue only; every end of the preview runs the closing steps once.
class VerticalHostPreviewWindowController : public H264DecoderDelegate,
                                            public NSPreviewImageDelegate,
                                            public VerticalMouseDelegate {
 public:
  static constexpr const char* kWindowClass = "VerticalHostPreviewWindow";
  static constexpr int64_t KEYCODE_BACK = 4;
  static constexpr int64_t KEYCODE_HOME = 3;

  // Builds the window (the set-up steps run here, before it is first shown).
  explicit VerticalHostPreviewWindowController(PreviewEnvironment env = PreviewEnvironment::live());
  ~VerticalHostPreviewWindowController() override;
  VerticalHostPreviewWindowController(const VerticalHostPreviewWindowController&) = delete;
  VerticalHostPreviewWindowController& operator=(const VerticalHostPreviewWindowController&) =
      delete;

  QMainWindow* window() const { return window_.get(); }
  void showRelativeToWindow(QWidget* parent);
  void startPreview(const std::string& hostIP, int64_t type);
  void close();

  // Content-view events, in its coordinates (y down); the window's own events come here too.
  void mouseDown(QPointF p);
  void mouseMoved(QPointF p);
  void mouseUp(QPointF p);
  void rightMouseUp(QPointF p);

  void sendTVBackMsg();
  void sendTVHomeMsg();
  void sendTVPenMsg();
  void sendTVDeleteMsg();

  bool isAllowControl() const { return isAllowControl_; }
  bool isAnnotation() const { return isAnnotation_; }
  bool isClosed() const { return closed_; }
  QWidget* contentView() const { return content_; }
  QToolBar* toolbar() const { return toolbar_; }
  std::vector<std::string> toolbarIdentifiers() const;
  verticalDrawView* annotationView() const { return annotationView_; }
  TextFieldInput* inputField() const { return input_touch_textField_; }
  QLabel* loadingTipTextField() const { return loadingTipTextField_; }
  PreviewVideoView* videoLayer() const { return videoLayer_; }
  KRReverseCastServer* reverseCastServer() const { return reverseCastServer_.get(); }

  // H264DecoderDelegate
  void h264Decoder(const PreviewImagePtr& picture) override;
  void detectFirstFrameResult(int64_t result) override;
  void exitPreview() override;
  // NSPreviewImageDelegate
  void onImageCaptured(const std::vector<uint8_t>& jpeg) override;
  // VerticalMouseDelegate
  void mouseDidTouchDown(double x, double y, int32_t colour, int32_t size) override;
  void mouseDidMoved(double x, double y) override;
  void mouseDidTouchUp(double x, double y) override;

 private:
  class Window;
  class ContentView;
  void windowWillClose();
  bool streamMode() const;
  bool crossNetwork() const;
  void sendStartCommand();
  void send(const std::string& text, int64_t tag = 0);
  void updateToolbarForServerType(uint64_t serverType);
  void toolbarButton(const std::string& identifier, const std::function<void()>& action);
  void setAnnotation(bool on);
  void creatWarnWindow(const std::string& textKey, const std::string& buttonKey,
                       const std::string& identifier);
  void onTextEdited(const QString& text);
  void normal_inputKey(rules::EditingKey key);
  void stopWhenMouseOut(QPointF p);

  PreviewEnvironment env_;
  std::unique_ptr<QMainWindow> window_;
  QWidget* content_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  PreviewVideoView* videoLayer_ = nullptr;
  verticalDrawView* annotationView_ = nullptr;
  TextFieldInput* input_touch_textField_ = nullptr;
  QLabel* loadingTipTextField_ = nullptr;
  std::map<std::string, QAction*> items_;
  std::string hostIP_;
  bool isAllowControl_ = false;
  bool isBeingManipulated_ = false;
  bool isAnnotation_ = false;
  bool closed_ = false;
  int64_t curTime_ = 0;
  std::unique_ptr<ImageLoader> loader_;
  std::unique_ptr<KRReverseCastServer> reverseCastServer_;
  foundation::Observation onlyViewObservation_;
  std::vector<std::shared_ptr<foundation::Timer>> closingTimers_;
  std::shared_ptr<VerticalHostPreviewWindowController*> alive_;
};

}  // namespace preview
