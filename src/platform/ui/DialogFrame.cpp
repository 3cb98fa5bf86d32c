#include "platform/ui/DialogFrame.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/ui/Label.h"
#include "platform/ui/Theme.h"
#include "platform/ui/WindowController.h"

namespace ui {

namespace {

QPalette dialogPalette() {
  QPalette p = theme::palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setColor(group, QPalette::Window, theme::color(theme::Role::Surface));
  }
  return p;
}

// Whether the item holds a shown widget that takes more height when there is more (a list, a
// text view); spacers do not count.
bool growsTaller(QLayoutItem* item) {
  if (QWidget* w = item->widget()) {
    return !w->isHidden() && (w->sizePolicy().verticalPolicy() & QSizePolicy::ExpandFlag) &&
           w->maximumHeight() > w->minimumHeight();
  }
  if (QLayout* layout = item->layout()) {
    for (int i = 0; i < layout->count(); ++i) {
      if (growsTaller(layout->itemAt(i))) return true;
    }
  }
  return false;
}

}  // namespace

DialogFrame::DialogFrame(QWidget* parent, const QString& title, const QString& message)
    : QDialog(parent) {
  setPalette(dialogPalette());
  setAutoFillBackground(true);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(theme::kSpaceXL, theme::kSpaceXL - 2, theme::kSpaceXL,
                             theme::kSpaceL + 2);
  column->setSpacing(theme::kSpaceM);

  auto* head = new QHBoxLayout();
  head->setSpacing(theme::kSpaceM);
  icon_ = new QLabel(this);
  icon_->setObjectName("dialogIcon");
  icon_->hide();
  title_ = new BalancedLabel(this);
  title_->setObjectName("dialogTitle");
  title_->setWordWrap(true);
  // Titles and messages often name a receiver: never read as markup.
  title_->setTextFormat(Qt::PlainText);
  title_->setTextInteractionFlags(Qt::NoTextInteraction);
  theme::styleLabel(title_, theme::TextStyle::Title);
  head->addWidget(icon_);
  head->addWidget(title_, 1);
  column->addLayout(head);

  message_ = new BalancedLabel(this);
  message_->setObjectName("dialogMessage");
  message_->setWordWrap(true);
  message_->setTextFormat(Qt::PlainText);
  // Room the dialog has beyond its texts stays below them, above the buttons.
  message_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  message_->setOpenExternalLinks(false);
  theme::styleLabel(message_, theme::TextStyle::Body);
  column->addWidget(message_);

  body_ = new QVBoxLayout();
  body_->setSpacing(theme::kSpaceS);
  column->addLayout(body_, 1);
  // Takes the room the body leaves when nothing in it grows, so texts and fields stay at the
  // top and the buttons at the bottom.
  column->addStretch(0);
  springIndex_ = column->count() - 1;
  column_ = column;

  buttons_ = new QDialogButtonBox(Qt::Horizontal, this);
  buttons_->setObjectName("dialogButtons");
  column->addSpacing(theme::kSpaceXS);
  column->addWidget(buttons_);
  QObject::connect(buttons_, &QDialogButtonBox::accepted, this, [this] {
    if (closesOnButtons_) accept();
  });
  QObject::connect(buttons_, &QDialogButtonBox::rejected, this, [this] {
    if (closesOnButtons_) reject();
  });
  buttons_->hide();

  setTitle(title);
  setMessage(message);
}

void DialogFrame::setIcon(const QPixmap& icon, int side) {
  if (icon.isNull()) {
    icon_->clear();
    icon_->hide();
    return;
  }
  double ratio = devicePixelRatioF() > 1 ? devicePixelRatioF() : 2;
  QPixmap scaled =
      icon.scaled(QSize(side, side) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  scaled.setDevicePixelRatio(ratio);
  icon_->setPixmap(scaled);
  icon_->setFixedSize(side, side);
  icon_->show();
}

void DialogFrame::setTitle(const QString& title) {
  title_->setText(title);
  title_->setVisible(!title.isEmpty());
  nameWindowAfterTitle();
}

// A caller may fill the title label in itself (a receiver's name in a format): what the window
// manager shows is never the format with its place-holder left in.
void DialogFrame::nameWindowAfterTitle() {
  if (!windowFollowsTitle_ || windowTitle() == title_->text()) return;
  namingWindow_ = true;
  setWindowTitle(title_->text());
  namingWindow_ = false;
}

void DialogFrame::setMessage(const QString& message) {
  message_->setText(message);
  message_->setVisible(!message.isEmpty());
}

QPushButton* DialogFrame::addButton(const QString& text, QDialogButtonBox::ButtonRole role,
                                    bool isDefault) {
  QPushButton* button = buttons_->addButton(text, role);
  button->setAutoDefault(false);
  buttons_->show();
  theme::styleButton(button, theme::ButtonKind::Secondary);
  if (isDefault) setDefaultButton(button);
  return button;
}

void DialogFrame::setDefaultButton(QPushButton* button) {
  if (default_ && default_ != button) {
    default_->setDefault(false);
    theme::styleButton(default_, theme::ButtonKind::Secondary);
  }
  default_ = button;
  if (!button) return;
  button->setAutoDefault(false);
  button->setDefault(true);
  bool destructive = buttons_->buttonRole(button) == QDialogButtonBox::DestructiveRole;
  theme::styleButton(button, destructive ? theme::ButtonKind::Danger : theme::ButtonKind::Primary);
}

// A push button in a dialog becomes the default while it has the focus (Qt's auto-default);
// here the one default stays the default, as Return always means the same action.
void DialogFrame::keepOneDefault() {
  for (auto* button : findChildren<QPushButton*>()) {
    button->setAutoDefault(false);
    if (button != default_ && button->isDefault()) button->setDefault(false);
  }
  if (default_) default_->setDefault(true);
}

void DialogFrame::showEvent(QShowEvent* event) {
  nameWindowAfterTitle();
  keepOneDefault();
  bool bodyGrows = body_->expandingDirections() & Qt::Vertical;
  column_->setStretchFactor(body_, bodyGrows ? 1 : 0);
  column_->setStretch(springIndex_, bodyGrows ? 0 : 1);
  fitToContent();
  QDialog::showEvent(event);
}

// A dialog with nothing in it that could use more height is exactly as tall as its content at
// its width, and keeps that size: no empty band above the buttons, nothing to maximise. It
// follows its content when a text changes while it is shown.
void DialogFrame::fitToContent() {
  if (fitting_ || growsTaller(body_)) return;
  fitting_ = true;
  QLayout* column = layout();
  column->activate();
  const int w = std::max(width(), column->totalMinimumSize().width());
  const int h = column->hasHeightForWidth() ? column->totalHeightForWidth(w)
                                            : column->totalSizeHint().height();
  setFixedSize(w, std::max(h, column->totalMinimumSize().height()));
  fitting_ = false;
}

bool DialogFrame::event(QEvent* event) {
  const bool handled = QDialog::event(event);
  if (event->type() == QEvent::LayoutRequest && isVisible()) fitToContent();
  return handled;
}

// Return clicks the one default button wherever the focus is, except in a field that acts on
// Return itself when the key is released; Escape rejects.
void DialogFrame::keyPressEvent(QKeyEvent* event) {
  bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (isReturn || event->key() == Qt::Key_Escape) {
    if (keysByOwner_) {
      event->ignore();
      return;
    }
    if (isReturn) {
      QWidget* focus = focusWidget();
      if (focus && focus->property(kReturnOnKeyUpProperty).toBool()) {
        event->accept();
        return;
      }
      if (default_ && default_->isEnabled() && default_->isVisibleTo(this)) {
        default_->click();
        return;
      }
    }
  }
  QDialog::keyPressEvent(event);
}

// Whatever the desktop's palette becomes while the dialog lives, it keeps the light look.
void DialogFrame::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // The owner named the window itself (a tip window takes the program's name): that stays.
  if (event->type() == QEvent::WindowTitleChange && !namingWindow_) windowFollowsTitle_ = false;
  if (event->type() == QEvent::PaletteChange && !repolishing_ &&
      palette().color(QPalette::Window) != theme::color(theme::Role::Surface)) {
    repolishing_ = true;
    setPalette(dialogPalette());
    repolishing_ = false;
  }
}

}  // namespace ui
