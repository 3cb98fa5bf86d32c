#pragma once

#include <string>
#include <vector>

class QAbstractButton;
class QLineEdit;
class QObject;
class QWidget;

namespace ui {

// Buttons, fields and windows carry an identifier string; screens choose what to do by it and
// tests find controls by it. It is the object's Qt object name.
void setIdentifier(QObject* object, const std::string& identifier);
std::string identifier(const QObject* object);

// A window remembers the class of the controller that made it ("ModifyDeviceNameWindowController").
void setWindowClass(QWidget* window, const std::string& className);
std::string windowClass(const QWidget* window);

// The registry of shown windows: every visible top-level window of the application, in the
// order Qt lists them.
std::vector<QWidget*> shownWindows();
// The first shown window made by the given controller class, or null.
QWidget* findWindow(const std::string& className);
// A control with the identifier inside the root (the root included), or null.
QAbstractButton* findButton(QWidget* root, const std::string& identifier);
QLineEdit* findField(QWidget* root, const std::string& identifier);
// Clicks the button at once (its action runs before this returns); false when there is no
// such enabled button.
bool clickButton(QWidget* root, const std::string& identifier);

}  // namespace ui
