// The theme's pieces drawn by a real X server at 1x and 2x: a dialog frame and a page with a
// toast slot and the bottom bar, checked for layout and contrast under the default and a dark
// desktop palette.
#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/BottomBar.h"
#include "platform/ui/DialogFrame.h"
#include "platform/ui/Theme.h"
#include "platform/ui/Toast.h"
#include "support/ScreenStates.h"

namespace {

// Like the other tests here, this one builds its widget tree on the stack, passes the root to
// checkScreenStates with a picture name, and passes when the returned list of problems is empty.
// EXPECT_TRUE prints that list joined, so one failing run shows all that was found.
TEST(UiScreenshot, DialogFrameReadsAndFits) {
  ui::DialogFrame dialog(nullptr, "Rename this computer",
                         "Receivers show this name in their list of senders.");
  // The raw pointer needs no delete: the field is a child of the dialog, whose destructor frees it
  // at the end of the test.
  auto* field = new QLineEdit("Board Room Laptop", &dialog);
  dialog.body()->addWidget(field);
  dialog.addButton("Cancel", QDialogButtonBox::RejectRole);
  dialog.addButton("Save", QDialogButtonBox::AcceptRole, true);
  // The size is set before the check because AsShown is asked for; the page tests leave that
  // option out and set a minimum size instead.
  dialog.resize(420, 220);
  auto problems = testsupport::checkScreenStates(&dialog, "dialog-frame",
                                                 {.states = testsupport::States::AsShown});
  EXPECT_TRUE(problems.empty()) << testsupport::joined(problems);
}

// Two nested columns make the page: the outer one holds the content and the bar, the inner one the
// padded content. Widgets are parented to the page from the start, so it owns them even before
// their layout is attached.
TEST(UiScreenshot, PageWithToastAndBottomBarHoldsFromMinimumToMaximised) {
  QWidget page;
  page.setObjectName("samplePage");
  page.setMinimumSize(480, 320);
  page.setAutoFillBackground(true);
  auto* column = new QVBoxLayout(&page);
  // With no margins or spacing here the bar reaches the page's edges; the padding belongs to the
  // content layout alone.
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* content = new QVBoxLayout();
  content->setContentsMargins(ui::theme::kSpaceXL, ui::theme::kSpaceL, ui::theme::kSpaceXL,
                              ui::theme::kSpaceL);
  content->setSpacing(ui::theme::kSpaceM);
  auto* title = new QLabel("Receivers on this network", &page);
  ui::theme::styleLabel(title, ui::theme::TextStyle::Heading);
  auto* toasts = new ui::ToastArea(&page);
  auto* body = new QLabel("Choose a receiver to share this computer's screen.", &page);
  body->setWordWrap(true);
  ui::theme::styleLabel(body, ui::theme::TextStyle::Body, ui::theme::Role::TextSecondary);
  auto* link = new QPushButton("Connect by code", &page);
  ui::theme::styleButton(link, ui::theme::ButtonKind::Link);
  content->addWidget(title);
  content->addWidget(toasts);
  content->addWidget(body);
  // Without the alignment the layout would stretch the button across the whole column.
  content->addWidget(link, 0, Qt::AlignLeft);
  content->addStretch();
  // The stretch factor of 1 hands spare height to the content, whose own trailing stretch absorbs
  // it, so the texts stay at the top and the bar at the bottom however tall the page grows.
  column->addLayout(content, 1);
  auto* bar = new ui::BottomBar(&page);
  bar->setNetwork(ui::BottomBar::Network::WiFi, "Office Wi-Fi");
  column->addWidget(bar);
  // Both toasts are requested before the check, so the page is examined with the toast slot in
  // use.
  toasts->showToast("copied", "The code is copied.", ui::ToastArea::Kind::Success, 0);
  toasts->showToast("failed", "The receiver did not answer.", ui::ToastArea::Kind::Error, 0);

  auto problems = testsupport::checkScreenStates(&page, "sample-page");
  EXPECT_TRUE(problems.empty()) << testsupport::joined(problems);
}

// Toast slots keep to their lines whatever the text: a narrow column's slot of two lines
// balances a receiver's long name over both, and a band of one line cuts a text far longer
// than it with an ellipsis.
TEST(UiScreenshot, ToastSlotsKeepLongTextsToTheirLines) {
  QWidget page;
  page.setObjectName("toastSlotsPage");
  page.setMinimumSize(480, 240);
  page.setAutoFillBackground(true);
  auto* row = new QHBoxLayout(&page);
  row->setContentsMargins(ui::theme::kSpaceXL, ui::theme::kSpaceL, ui::theme::kSpaceXL,
                          ui::theme::kSpaceL);
  row->setSpacing(ui::theme::kSpaceXL);
  auto* wide = new QVBoxLayout();
  auto* band = new ui::ToastArea(&page);
  auto* body = new QLabel("Choose a receiver to share this computer's screen.", &page);
  body->setWordWrap(true);
  ui::theme::styleLabel(body, ui::theme::TextStyle::Body, ui::theme::Role::TextSecondary);
  wide->addWidget(band);
  wide->addWidget(body);
  wide->addStretch();
  // Only this column has a stretch factor, so it takes the width the fixed side leaves: at the
  // minimum of 480 that is 480 - 220 = 260, less three kSpaceXL for the two outer margins and the
  // gap.
  row->addLayout(wide, 1);
  auto* narrow = new QVBoxLayout();
  auto* stop = new QPushButton("Stop mirroring", &page);
  ui::theme::styleButton(stop, ui::theme::ButtonKind::Danger);
  // The 2 asks for the slot of two lines; the band leaves the argument out and is the case of one
  // line.
  auto* column = new ui::ToastArea(&page, 2);
  narrow->addWidget(stop);
  narrow->addWidget(column);
  narrow->addStretch();
  // A layout has no fixed width of its own, so a plain widget carries it. setLayout then moves the
  // button and the toast area from the page to this widget.
  auto* side = new QWidget(&page);
  side->setFixedWidth(220);
  side->setLayout(narrow);
  row->addWidget(side);
  band->showToast("long",
                  "The moderator of Lecture Hall 2 declined your request to share, and asked "
                  "that nothing be shown on this receiver before the break is over.",
                  ui::ToastArea::Kind::Error, 0);
  column->showToast("name", "Showing the screen of Lecture Hall 2 West Wing",
                    ui::ToastArea::Kind::Success, 0);

  auto problems = testsupport::checkScreenStates(&page, "toast-slots");
  EXPECT_TRUE(problems.empty()) << testsupport::joined(problems);
}

// A destructive default is drawn as such, next to a plain button.
TEST(UiScreenshot, ButtonKindsSideBySide) {
  ui::DialogFrame dialog(nullptr, "Stop sharing?", "The receiver stops showing this screen.");
  dialog.addButton("Keep sharing", QDialogButtonBox::RejectRole);
  // The final true makes this the default button, while its role is the destructive one; the other
  // button leaves the argument out.
  dialog.addButton("Stop", QDialogButtonBox::DestructiveRole, true);
  dialog.resize(400, 170);
  auto problems = testsupport::checkScreenStates(&dialog, "dialog-danger",
                                                 {.states = testsupport::States::AsShown});
  EXPECT_TRUE(problems.empty()) << testsupport::joined(problems);
}

}  // namespace

// Widgets need a QApplication and no test creates one, so it must exist by the time screenshotMain
// runs them. Its result becomes the exit code.
int main(int argc, char** argv) { return testsupport::screenshotMain(argc, argv); }
