#include "platform/ui/DialogFrame.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/Theme.h"

namespace ui {

namespace {

QPalette dialogPalette() {
  QPalette p = theme::palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setColor(group, QPalette::Window, theme::color(theme::Role::Surface));
  }
  return p;
}

}  // namespace

DialogFrame::DialogFrame(QWidget* parent, const QString& title, const QString& message)
    : QDialog(parent) {
  setPalette(dialogPalette());
  setAutoFillBackground(true);
  if (!title.isEmpty()) setWindowTitle(title);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(theme::kSpaceXL, theme::kSpaceXL - 2, theme::kSpaceXL,
                             theme::kSpaceL + 2);
  column->setSpacing(theme::kSpaceM);

  title_ = new QLabel(this);
  title_->setObjectName("dialogTitle");
  title_->setWordWrap(true);
  title_->setTextInteractionFlags(Qt::NoTextInteraction);
  theme::styleLabel(title_, theme::TextStyle::Title);
  column->addWidget(title_);

  message_ = new QLabel(this);
  message_->setObjectName("dialogMessage");
  message_->setWordWrap(true);
  message_->setOpenExternalLinks(false);
  theme::styleLabel(message_, theme::TextStyle::Body);
  column->addWidget(message_);

  body_ = new QVBoxLayout();
  body_->setSpacing(theme::kSpaceS);
  column->addLayout(body_, 1);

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

void DialogFrame::setTitle(const QString& title) {
  title_->setText(title);
  title_->setVisible(!title.isEmpty());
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
  keepOneDefault();
  QDialog::showEvent(event);
}

// Whatever the desktop's palette becomes while the dialog lives, it keeps the light look.
void DialogFrame::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::PaletteChange && !repolishing_ &&
      palette().color(QPalette::Window) != theme::color(theme::Role::Surface)) {
    repolishing_ = true;
    setPalette(dialogPalette());
    repolishing_ = false;
  }
}

}  // namespace ui
