/*
 * Checks the toast manager from outside: what the preset configurations hold, where a toast lands
 * in its host, and when it goes and runs its completion. The tests work through the one shared
 * ToastManager, showing a toast in a host widget and reading back the current view, label, icon or
 * slot. Time is moved by hand with advanceSeconds, so a four-second toast ends without a real
 * wait. A host without a ToastArea gets a floating child view, while a host with one shows the
 * text in that slot and nothing floats.
 */
#include <QLabel>
#include <QVBoxLayout>

#include "platform/ui/Theme.h"
#include "platform/ui/Toast.h"
#include "support/LayoutCheck.h"

#include "platform/ui/StyledView.h"
#include "tests/shell/ShellFixture.h"

namespace {

using korvia::ToastConfig;
using korvia::ToastManager;
using testsupport::ShellFixture;

class Toasts : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    // The width matters to the layout test: half of 960 is the 480 expected as the toast's centre.
    hostA.resize(960, 576);
    hostB.resize(400, 300);
  }
  ToastManager& manager() { return ToastManager::sharedManager(); }
  QWidget hostA, hostB;
};

TEST_F(Toasts, PresetsGiveTheirLook) {
  struct Case {
    ToastConfig config;
    std::optional<std::string> icon;
    QColor background;
    bool border;
    int fontSize;
    double duration;
    bool shadow;
  };
  // The theme's dark text colour for banners, its danger colour for errors.
  const QColor navy = ui::theme::color(ui::theme::Role::Text);
  const Case cases[] = {
      {ToastConfig::successConfigWithText("s"), "brs_right", navy, false, 12, 4.0, false},
      {ToastConfig::errorConfigWithText("e"), "small_error",
       ui::theme::color(ui::theme::Role::Danger), false, 12, 4.0, false},
      {ToastConfig::infoConfigWithText("i"), std::nullopt, navy, false, 12, 4.0, false},
      {ToastConfig::mirrorDeniedConfigWithText("d"), "small_error", navy, true, 13, 3.0, true},
      {ToastConfig::mirrorConnectedConfigWithText("c"), "brs_right", navy, true, 12, 3.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config.text);
    EXPECT_EQ(c.config.iconName, c.icon);
    EXPECT_EQ(c.config.backgroundColor, c.background);
    EXPECT_EQ(c.config.borderColor.has_value(), c.border);
    if (c.border) {
      // QColor stores its channels as integers, so 0.15 may not come back exactly; the tolerance
      // absorbs that rounding.
      EXPECT_NEAR(c.config.borderColor->alphaF(), 0.15, 0.01);
    }
    EXPECT_EQ(c.config.font.pixelSize(), c.fontSize);
    EXPECT_EQ(c.config.font.weight(), QFont::Medium);
    EXPECT_EQ(c.config.duration, c.duration);
    EXPECT_EQ(c.config.showShadow, c.shadow);
    EXPECT_EQ(c.config.cornerRadius, 10);
    EXPECT_EQ(c.config.height, 40);
    EXPECT_EQ(c.config.topInset, 12);
    EXPECT_EQ(c.config.horizontalInset, 14);
    EXPECT_EQ(c.config.iconSize, 16);
    EXPECT_EQ(c.config.iconTextSpacing, 8);
  }
  ToastConfig plain;
  EXPECT_EQ(plain.textColor, ui::theme::color(ui::theme::Role::Surface));
  // A ratio of 4.5 is the WCAG AA minimum for normal text, so a change of theme colours that makes
  // toasts hard to read fails here.
  EXPECT_GE(ui::theme::contrastRatio(plain.textColor, plain.backgroundColor), 4.5);
  EXPECT_FALSE(plain.iconName);
}

TEST_F(Toasts, LayoutPutsTheToastAtTheTopCentreWithItsInsets) {
  manager().showToastInView(&hostA, ToastConfig::infoConfigWithText("No icon here"));
  auto* toast = manager().currentToastView();
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->parentWidget(), &hostA);
  EXPECT_EQ(toast->geometry().top(), 12);
  EXPECT_EQ(toast->height(), 40);
  // QRect::center() works on whole pixels with an inclusive right edge. A toast 100 wide at x 430
  // ends at 529 and reports 479, hence the tolerance of one.
  EXPECT_NEAR(toast->geometry().center().x(), 480, 1);
  EXPECT_EQ(manager().currentTextLabel()->x(), 14);
  // Without an icon, neither its 16 pixels nor the 8 of spacing may be reserved: only the two
  // insets surround the label.
  EXPECT_EQ(toast->width(), 14 + manager().currentTextLabel()->width() + 14);
  EXPECT_TRUE(toast->clipsToBounds());
  EXPECT_EQ(manager().currentIconView(), nullptr);

  manager().showToastInView(&hostA, ToastConfig::mirrorDeniedConfigWithText("Refused"));
  ASSERT_NE(manager().currentIconView(), nullptr);
  // The icon is centred vertically: (40 - 16) / 2 gives the y of 12, which has nothing to do with
  // the top inset of 12.
  EXPECT_EQ(manager().currentIconView()->geometry(), QRect(14, 12, 16, 16));
  EXPECT_EQ(manager().currentTextLabel()->x(), 14 + 16 + 8);
  EXPECT_TRUE(manager().currentToastView()->shadow().has_value());
  EXPECT_EQ(manager().currentToastView()->borderWidth(), 1);

  manager().showToastInView(&hostA, ToastConfig::mirrorConnectedConfigWithText("Connected"));
  EXPECT_FALSE(manager().currentToastView()->shadow().has_value());
  EXPECT_EQ(manager().currentToastView()->borderWidth(), 1);
}

TEST_F(Toasts, ASecondToastReplacesTheFirstRunningItsCompletionOnceFirst) {
  std::vector<std::string> events;
  manager().showToastInView(&hostA, ToastConfig::infoConfigWithText("first"),
                            [&] { events.push_back("first done"); });
  auto* first = manager().currentToastView();
  // One second of the first toast's four is still left when the second one replaces it.
  time.advanceSeconds(3);
  manager().showToastInView(&hostB, ToastConfig::infoConfigWithText("second"),
                            [&] { events.push_back("second done"); });
  EXPECT_EQ(events, std::vector<std::string>{"first done"});
  EXPECT_NE(manager().currentToastView(), first);
  EXPECT_EQ(manager().currentToastView()->parentWidget(), &hostB);
  // The second toast gets its full four seconds from when it was shown.
  time.advanceSeconds(3.9);
  // This is 6.9 s after the first toast appeared, past its own end at 4 s. A first timer left
  // running would have hidden the second toast by now.
  EXPECT_NE(manager().currentToastView(), nullptr);
  time.advanceSeconds(0.1);
  EXPECT_EQ(manager().currentToastView(), nullptr);
  EXPECT_EQ(events, (std::vector<std::string>{"first done", "second done"}));
  // Hiding with nothing shown must not run a finished completion again.
  manager().hideToast();
  time.advanceSeconds(10);
  EXPECT_EQ(events.size(), 2u);
}

// A view with a toast slot in its layout shows the message there: in the slot's own room, so
// the content below it neither moves nor lies under it, and it goes after its time.
TEST_F(Toasts, AViewWithAToastSlotShowsItThereInItsOwnRoom) {
  auto* column = new QVBoxLayout(&hostA);
  auto* slot = new ui::ToastArea(&hostA);
  auto* card = new QLabel("card", &hostA);
  column->addWidget(slot);
  column->addWidget(card);
  column->addStretch();
  hostA.show();
  // Forces the layout now, as no event loop runs here to do it; the card's y would otherwise not
  // be settled when it is read below.
  column->activate();
  // Taken while the slot is still empty, so the later comparisons prove that the slot keeps its
  // room with and without a message.
  int cardTop = card->y();
  int done = 0;
  manager().showToastInView(&hostA, ToastConfig::mirrorDeniedConfigWithText("Refused"),
                            [&] { ++done; });
  EXPECT_EQ(manager().currentToastView(), nullptr) << "nothing floats";
  EXPECT_EQ(manager().currentToastArea(), slot);
  EXPECT_EQ(slot->shownTexts(), QStringList{"Refused"});
  ASSERT_NE(manager().currentTextLabel(), nullptr);
  EXPECT_EQ(manager().currentTextLabel()->text(), "Refused");
  column->activate();
  EXPECT_EQ(card->y(), cardTop);
  EXPECT_TRUE(testsupport::layoutProblems(&hostA).empty());
  // The denied preset lasts 3 s, not the 4 s of the plain ones, and a toast in a slot follows the
  // same duration.
  time.advanceSeconds(3);
  EXPECT_TRUE(slot->shownTexts().isEmpty());
  EXPECT_EQ(done, 1);
  column->activate();
  EXPECT_EQ(card->y(), cardTop);

  // Taken back by its text, as the state that put it there ends; another text leaves it.
  manager().showToastInView(&hostA, ToastConfig::infoConfigWithText("Showing"), nullptr);
  manager().hideToastWithText("Something else");
  EXPECT_EQ(slot->shownTexts(), QStringList{"Showing"});
  manager().hideToastWithText("Showing");
  EXPECT_TRUE(slot->shownTexts().isEmpty());
  hostA.hide();
}

TEST_F(Toasts, HidingRunsTheCompletionOnceAndStopsTheTimer) {
  int done = 0;
  manager().showToastInView(&hostA, ToastConfig::mirrorConnectedConfigWithText("x"),
                            [&] { ++done; });
  manager().hideToast();
  EXPECT_EQ(done, 1);
  EXPECT_EQ(manager().currentToastView(), nullptr);
  // Goes past the preset's 3 s, so a timer that survived hideToast would run the completion a
  // second time.
  time.advanceSeconds(5);
  manager().hideToast();
  EXPECT_EQ(done, 1);
}

}  // namespace
