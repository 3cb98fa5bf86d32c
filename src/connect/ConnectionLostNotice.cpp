/*
 * A row with a text and a Dismiss button that shows and hides as a whole. The owner calls say and
 * clear, and saying() reads the widget's own hidden flag, so the flag is the only state kept.
 */
#include "connect/ConnectionLostNotice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "platform/ui/Assets.h"
#include "platform/ui/FocusMark.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/Theme.h"

namespace korvia {

using ui::theme::ButtonKind;
using ui::theme::Role;
using ui::theme::TextStyle;

ConnectionLostNotice::ConnectionLostNotice(QWidget* parent, const char* labelName,
                                           const char* dismissId)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(2, ui::theme::kSpaceS, 0, 0);
  row->setSpacing(ui::theme::kSpaceS);
  label_ = new QLabel(this);
  label_->setObjectName(labelName);
  ui::theme::styleLabel(label_, TextStyle::BodyStrong, Role::Danger);
  label_->setWordWrap(true);
  // Plain text: the receiver's name is the peer's.
  label_->setTextFormat(Qt::PlainText);
  row->addWidget(label_, 1);
  dismiss_ = new QPushButton(ui::LQ("Notice_Dismiss"), this);
  ui::setIdentifier(dismiss_, dismissId);
  ui::theme::styleButton(dismiss_, ButtonKind::Link);
  ui::markKeyboardFocus(dismiss_);
  row->addWidget(dismiss_, 0, Qt::AlignTop);
  QObject::connect(dismiss_, &QPushButton::clicked, this, [this] {
    // Cleared before the handler runs, so the handler finds saying() false and may say something
    // new without losing it.
    clear();
    if (onDismiss_) onDismiss_();
  });
  // Hidden explicitly, or Qt would show the notice along with its parent page, empty and with
  // saying() true.
  QWidget::hide();
  label_->hide();
}

void ConnectionLostNotice::say(const std::string& text) {
  label_->setText(QString::fromStdString(text));
  label_->show();
  show();
}

void ConnectionLostNotice::clear() {
  label_->hide();
  hide();
}

}  // namespace korvia
