/*
 * Keeps identifiers in Qt's object names and window classes in a dynamic property, and searches by
 * them. Window searches walk the visible top-level widgets; control searches take a root and its
 * descendants, and clicking builds on the button search.
 */
#include "platform/ui/Identifiers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QVariant>
#include <QWidget>

namespace ui {

namespace {
constexpr char kWindowClass[] = "korviaWindowClass";

// The root is tested first because findChild looks only at descendants. An object with the right
// name but another type is passed over, so a label named "ok" does not hide a button named "ok".
template <typename T>
T* findById(QWidget* root, const std::string& id) {
  if (!root) return nullptr;
  auto name = QString::fromStdString(id);
  if (auto* self = qobject_cast<T*>(root); self && self->objectName() == name) return self;
  return root->findChild<T*>(name);
}
}  // namespace

void setIdentifier(QObject* object, const std::string& identifier) {
  object->setObjectName(QString::fromStdString(identifier));
}

std::string identifier(const QObject* object) {
  return object ? object->objectName().toStdString() : std::string();
}

void setWindowClass(QWidget* window, const std::string& className) {
  window->setProperty(kWindowClass, QString::fromStdString(className));
}

std::string windowClass(const QWidget* window) {
  return window ? window->property(kWindowClass).toString().toStdString() : std::string();
}

std::vector<QWidget*> shownWindows() {
  std::vector<QWidget*> out;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible()) out.push_back(w);
  }
  return out;
}

QWidget* findWindow(const std::string& className) {
  for (QWidget* w : shownWindows()) {
    if (windowClass(w) == className) return w;
  }
  return nullptr;
}

QAbstractButton* findButton(QWidget* root, const std::string& id) {
  return findById<QAbstractButton>(root, id);
}

QLineEdit* findField(QWidget* root, const std::string& id) { return findById<QLineEdit>(root, id); }

bool clickButton(QWidget* root, const std::string& id) {
  QAbstractButton* button = findButton(root, id);
  if (!button || !button->isEnabled()) return false;
  button->click();
  // The button is not touched after click(), since its action may have deleted it, for instance by
  // closing its dialog.
  return true;
}

}  // namespace ui
