#pragma once

#include <QDialog>
#include <QDialogButtonBox>
#include <QString>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ui {

// Every modal window: a title, a message, room for extra content and a button box, on the
// theme's surface with the theme's fonts, whatever palette the desktop has. Exactly one button is
// the default (Return/Enter); Escape rejects. The title and the message hide while empty; both are
// plain text (a peer's name in them goes in through ui::peerLine).
//
// The window's title (what a window manager shows in its title bar and task list) is the title's
// text as filled in, kept in step by setTitle and at every showing, until the owner names the
// window otherwise with setWindowTitle.
//
// Buttons in the box take the theme's styles: the default one Primary (Danger for a destructive
// role), the others Secondary. The box's accept and reject roles accept or reject the dialog;
// a controller that closes the window itself turns that off (setClosesOnButtons(false)).
class DialogFrame : public QDialog {
 public:
  DialogFrame(QWidget* parent, const QString& title, const QString& message = {});

  QLabel* titleLabel() const { return title_; }
  QLabel* messageLabel() const { return message_; }
  QVBoxLayout* body() const { return body_; }  // extra content between message and buttons
  QDialogButtonBox* buttonBox() const { return buttons_; }

  // Adds a button; exactly one is the default (Enter); Escape rejects.
  QPushButton* addButton(const QString& text, QDialogButtonBox::ButtonRole role,
                         bool isDefault = false);
  // Makes `button` (one of this dialog's) the one default button, or none for null.
  void setDefaultButton(QPushButton* button);
  QPushButton* defaultButton() const { return default_; }

  // A picture left of the title (the app's icon in a prompt); a null pixmap removes it.
  void setIcon(const QPixmap& icon, int side = 40);
  QLabel* iconLabel() const { return icon_; }
  // The title, and the window's title while that follows it.
  void setTitle(const QString& title);
  void setMessage(const QString& message);
  void setClosesOnButtons(bool closes) { closesOnButtons_ = closes; }
  // Unless its body holds something that grows (a list, a text view), the dialog is exactly as
  // tall as its content at its width and keeps that size (it cannot be maximised). Done on
  // every showing and whenever its content changes while shown; callers that place the dialog
  // before showing it call it first.
  void fitToContent();
  // Return, Enter and Escape left to the window's owner (a ui::WindowController, which handles
  // them itself): the frame does nothing on them.
  void setKeysHandledByOwner(bool byOwner) { keysByOwner_ = byOwner; }

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void keepOneDefault();
  // The window's title follows the title's text, unless the owner named the window.
  void nameWindowAfterTitle();

  QLabel* icon_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* message_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  int springIndex_ = 0;
  QVBoxLayout* body_ = nullptr;
  QDialogButtonBox* buttons_ = nullptr;
  QPushButton* default_ = nullptr;
  bool closesOnButtons_ = true;
  bool keysByOwner_ = false;
  bool repolishing_ = false;
  bool fitting_ = false;
  bool windowFollowsTitle_ = true;
  bool namingWindow_ = false;
};

}  // namespace ui
