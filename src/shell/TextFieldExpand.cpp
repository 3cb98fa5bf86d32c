/*
 * Turns the Qt key, focus and mouse events of a line edit into delegate calls. The event handlers
 * first let QLineEdit do its own work, then call a public method that picks the delegate call by
 * the field's current objectName. Return and focus changes reach the delegate at once, clicks
 * through a timer on the main queue. The delegate is a raw pointer the field does not own, so it
 * must outlive the field or be set to null before it goes.
 */
#include "shell/TextFieldExpand.h"

#include <QKeyEvent>
#include <QPointer>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Scheduler.h"
#include "platform/ui/WindowController.h"

namespace korvia {

TextFieldExpand::TextFieldExpand(QWidget* parent) : QLineEdit(parent) {
  // Return acts when released (returnKeyUp), never on the press as well.
  setProperty(ui::kReturnOnKeyUpProperty, true);
}

// Stops clicks that are still waiting, so none is reported for a field that is going away.
TextFieldExpand::~TextFieldExpand() {
  for (auto& timer : clickTimers_) timer->invalidate();
}

void TextFieldExpand::keyReleaseEvent(QKeyEvent* event) {
  QLineEdit::keyReleaseEvent(event);
  bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // Key repeat can send releases while the key is held; skipping them makes one long press count
  // once.
  if (isReturn && !event->isAutoRepeat()) returnKeyUp();
}

void TextFieldExpand::returnKeyUp() {
  std::string id = objectName().toStdString();
  if (id == "showDeviceIpOrPinEdit") {
    KLOG_INFO("-- showDeviceIpOrPinEdit enterKeyUp");
    if (delegate_) delegate_->show_EnterKeyIsUpOperator(kReturnKeyCode);
  } else if (id == "searchDeviceIpOrPinEdit") {
    KLOG_INFO("-- searchDeviceIpOrPinEdit enterKeyUp");
    if (delegate_) delegate_->search_EnterKeyIsUpOperator(kReturnKeyCode);
  } else if (id == "modifyDeviceNameEdit") {
    KLOG_INFO("-- modifyDeviceNameEdit enterKeyUp");
    if (delegate_) delegate_->modifyDeviceName_EnterKeyIsUpOperator(kReturnKeyCode);
  } else if (id == "enterIpNameEdit") {
    KLOG_INFO("-- enterIpNameEdit enterKeyUp");
    if (delegate_) delegate_->enterPin_EnterKeyIsUpOperator(kReturnKeyCode);
  } else {
    KLOG_INFO("-- NSTextField enterKeyUp with identifer error --");
  }
}

void TextFieldExpand::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  becameFirstResponder();
}

void TextFieldExpand::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  resignedFirstResponder();
}

void TextFieldExpand::becameFirstResponder() {
  std::string id = objectName().toStdString();
  // A field without a name is passed over silently; one with a name outside the two below only
  // gets a log line.
  if (id.empty()) return;
  if (id == "showDeviceIpOrPinEdit") {
    KLOG_INFO("-- showDeviceIpOrPinEdit becomeFirstResponder");
    if (delegate_) delegate_->show_becomeFirstResponderOperator();
  } else if (id == "searchDeviceIpOrPinEdit") {
    KLOG_INFO("-- searchDeviceIpOrPinEdit becomeFirstResponder");
    if (delegate_) delegate_->search_becomeFirstResponderOperator();
  } else {
    KLOG_INFO("-- NSTextField becomeFirstResponder with identifer error --");
  }
}

void TextFieldExpand::resignedFirstResponder() {
  std::string id = objectName().toStdString();
  if (id.empty()) return;
  if (id == "showDeviceIpOrPinEdit") {
    KLOG_INFO("-- showDeviceIpOrPinEdit resignFirstResponder");
    if (delegate_) delegate_->show_resignFirstResponderOperator();
  } else if (id == "searchDeviceIpOrPinEdit") {
    KLOG_INFO("-- searchDeviceIpOrPinEdit resignFirstResponder");
    if (delegate_) delegate_->search_resignFirstResponderOperator();
  } else {
    KLOG_INFO("-- NSTextField resignFirstResponder with identifer error --");
  }
}

void TextFieldExpand::mousePressEvent(QMouseEvent* event) {
  // The click also places the caret as usual; the delegate hears of it a moment later.
  QLineEdit::mousePressEvent(event);
  mouseDownAt(event->position());
}

void TextFieldExpand::mouseDownAt(QPointF location) {
  // The lambda holds this guarded pointer, which turns null when the field is destroyed, instead
  // of a plain one.
  QPointer<TextFieldExpand> self(this);
  // Timers that are no longer valid are dropped at the next click, so the list does not grow for
  // as long as the field lives.
  std::erase_if(clickTimers_, [](const auto& t) { return !t->isValid(); });
  clickTimers_.push_back(foundation::Timer::schedule(
      foundation::DispatchQueue::main(), foundation::seconds(kMouseDownDelay), false,
      [self, location] {
        if (!self) return;
        // Name and delegate are looked up when the timer fires, so a delegate cleared within the
        // 0.1 s hears nothing of the click.
        std::string id = self->objectName().toStdString();
        if (id == "showDeviceIpOrPinEdit") {
          KLOG_INFO("-- showDeviceIpOrPinEdit mouseDown");
          if (self->delegate_) self->delegate_->show_TextFieldMouseDownOperator(location);
        } else if (id == "searchDeviceIpOrPinEdit") {
          KLOG_INFO("-- searchDeviceIpOrPinEdit mouseDown");
          if (self->delegate_) self->delegate_->search_TextFieldMouseDownOperator(location);
        } else {
          KLOG_INFO("-- NSTextField mouseDown with identifer error --");
        }
      }));
}

}  // namespace korvia
