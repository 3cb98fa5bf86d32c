// The theme, the dialog frame, the toast slot, the bottom bar, window placement and the layout
// and contrast checks the screens' screenshot tests rely on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>

#include "platform/ui/BottomBar.h"
#include "platform/ui/DialogFrame.h"
#include "platform/ui/Label.h"
#include "platform/ui/Theme.h"
#include "platform/ui/Toast.h"
#include "platform/ui/WindowController.h"
#include "platform/ui/WindowPlacement.h"
#include "support/LayoutCheck.h"

namespace {

using ui::theme::Role;

// Every text colour against every fill it is drawn on keeps 4.5:1.
TEST(Theme, TextColoursReadOnTheirFills) {
  struct Pair {
    Role ink, paper;
  };
  const Pair pairs[] = {
      {Role::Text, Role::Window},           {Role::Text, Role::Surface},
      {Role::Text, Role::SurfaceAlt},       {Role::TextSecondary, Role::Window},
      {Role::TextSecondary, Role::Surface}, {Role::TextSecondary, Role::SurfaceAlt},
      {Role::Accent, Role::Surface},        {Role::Accent, Role::Window},
      {Role::OnAccent, Role::Accent},       {Role::OnDanger, Role::Danger},
      {Role::Danger, Role::Surface},        {Role::Danger, Role::DangerSoft},
      {Role::OnAccent, Role::Success},      {Role::OnAccent, Role::Warning},
      {Role::Success, Role::Surface},       {Role::Warning, Role::Surface},
      {Role::Surface, Role::Text},
  };
  for (const auto& pair : pairs) {
    double ratio =
        ui::theme::contrastRatio(ui::theme::color(pair.ink), ui::theme::color(pair.paper));
    EXPECT_GE(ratio, 4.5) << int(pair.ink) << " on " << int(pair.paper);
  }
  EXPECT_NEAR(ui::theme::contrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
  EXPECT_NEAR(ui::theme::contrastRatio(Qt::white, Qt::white), 1.0, 1e-9);
}

// The light palette sets every role of every group: a dark desktop palette resolved under it
// shows nothing of its own.
TEST(Theme, PaletteLeavesNothingToTheDesktop) {
  QPalette dark = testsupport::darkDesktopPalette();
  QPalette resolved = ui::theme::palette().resolve(dark);
  for (int group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
      auto g = QPalette::ColorGroup(group);
      auto r = QPalette::ColorRole(role);
      if (r == QPalette::NoRole) continue;
      EXPECT_EQ(resolved.color(g, r), ui::theme::palette().color(g, r)) << group << "/" << role;
    }
  }
  EXPECT_EQ(ui::theme::palette().color(QPalette::WindowText), ui::theme::color(Role::Text));
  EXPECT_EQ(ui::theme::palette().color(QPalette::Link), ui::theme::color(Role::Accent));
}

TEST(Theme, ButtonsCarryTheirKindForTheStyleSheet) {
  QPushButton button("OK");
  EXPECT_EQ(ui::theme::buttonKind(&button), ui::theme::ButtonKind::Secondary);
  const std::pair<ui::theme::ButtonKind, const char*> kinds[] = {
      {ui::theme::ButtonKind::Primary, "primary"},
      {ui::theme::ButtonKind::Secondary, "secondary"},
      {ui::theme::ButtonKind::Danger, "danger"},
      {ui::theme::ButtonKind::Link, "link"}};
  for (auto [kind, name] : kinds) {
    ui::theme::styleButton(&button, kind);
    EXPECT_EQ(button.property("korviaButton").toString(), name);
    EXPECT_EQ(ui::theme::buttonKind(&button), kind);
    EXPECT_EQ(button.styleSheet(), ui::theme::buttonStyleSheet(kind));
    // No colour of the sheet comes from anywhere but the theme.
    EXPECT_FALSE(button.styleSheet().contains("#"));
  }
  // The kinds look different.
  EXPECT_NE(ui::theme::buttonStyleSheet(ui::theme::ButtonKind::Primary),
            ui::theme::buttonStyleSheet(ui::theme::ButtonKind::Secondary));
}

TEST(Theme, PlaceholdersDrawAPictureNotAGlyph) {
  for (const char* name : {"userBg", "yourDeviceBG", "something_else"}) {
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    ui::theme::paintPlaceholder(p, QRectF(0, 0, 48, 48), name);
    p.end();
    int ink = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 48; ++x)
        ink += QColor(image.pixel(x, y)) == ui::theme::color(Role::TextSecondary);
    EXPECT_GT(ink, 20) << name;
  }
}

// The receiver is a display, this computer a laptop: the two pictures differ.
TEST(Theme, ReceiverAndThisComputerHaveDifferentPictures) {
  auto draw = [](const char* name) {
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    ui::theme::paintPlaceholder(p, QRectF(0, 0, 48, 48), name);
    return image;
  };
  EXPECT_EQ(draw("userBg"), draw("receiver"));
  EXPECT_EQ(draw("yourDeviceBG"), draw("laptop"));
  EXPECT_NE(draw("userBg"), draw("yourDeviceBG"));
}

// With the app's theme applied, a widget's palette and font still reach its children, made
// before or after it got them: a container's text colour holds for the labels in it (an
// application-wide style sheet would stop that).
TEST(Theme, AppliedThemeKeepsPaletteAndFontInheritance) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  QString sheet = app->styleSheet();
  QPalette palette = QApplication::palette();
  QString style = app->style()->name();
  ui::theme::applyTo(*app);

  QWidget card;
  auto* earlier = new QLabel("before", &card);
  QPalette cardPalette = card.palette();
  cardPalette.setColor(QPalette::WindowText, ui::theme::color(Role::OnAccent));
  card.setPalette(cardPalette);
  QFont big = card.font();
  big.setPixelSize(31);
  card.setFont(big);
  auto* label = new QLabel("on the card", &card);
  auto* check = new QCheckBox("a choice", &card);
  card.show();
  EXPECT_EQ(label->palette().color(QPalette::WindowText), ui::theme::color(Role::OnAccent));
  EXPECT_EQ(check->palette().color(QPalette::WindowText), ui::theme::color(Role::OnAccent));
  EXPECT_EQ(earlier->palette().color(QPalette::WindowText), ui::theme::color(Role::OnAccent));
  EXPECT_EQ(label->font().pixelSize(), 31);
  card.hide();

  app->setStyleSheet(sheet);
  QApplication::setPalette(palette);
  app->setStyle(style);
}

// A dialog frame answers Return with its one default button and Escape by rejecting, whichever
// button had the focus.
TEST(DialogFrame, OneDefaultButtonReturnAndEscape) {
  ui::DialogFrame dialog(nullptr, "Rename", "Type a name.");
  QPushButton* cancel = dialog.addButton("Cancel", QDialogButtonBox::RejectRole);
  QPushButton* ok = dialog.addButton("OK", QDialogButtonBox::AcceptRole, true);
  QPushButton* other = dialog.addButton("Other", QDialogButtonBox::ActionRole);
  EXPECT_EQ(dialog.defaultButton(), ok);
  EXPECT_EQ(ui::theme::buttonKind(ok), ui::theme::ButtonKind::Primary);
  EXPECT_EQ(ui::theme::buttonKind(cancel), ui::theme::ButtonKind::Secondary);
  EXPECT_EQ(dialog.titleLabel()->text(), "Rename");
  EXPECT_EQ(dialog.messageLabel()->text(), "Type a name.");

  dialog.show();
  cancel->setFocus();
  int defaults = 0;
  for (auto* b : {cancel, ok, other}) defaults += b->isDefault();
  EXPECT_EQ(defaults, 1) << "focus made another button the default";
  EXPECT_TRUE(ok->isDefault());
  QSignalSpy accepted(&dialog, &QDialog::accepted);
  QTest::keyClick(other, Qt::Key_Return);
  EXPECT_EQ(accepted.count(), 1);
  EXPECT_FALSE(dialog.isVisible());

  dialog.show();
  QSignalSpy rejected(&dialog, &QDialog::rejected);
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_EQ(rejected.count(), 1);
  EXPECT_FALSE(dialog.isVisible());

  // A second default replaces the first.
  dialog.setDefaultButton(cancel);
  EXPECT_FALSE(ok->isDefault());
  EXPECT_EQ(ui::theme::buttonKind(ok), ui::theme::ButtonKind::Secondary);
  EXPECT_EQ(ui::theme::buttonKind(cancel), ui::theme::ButtonKind::Primary);
}

// A controller's window can be a dialog frame: the controller's keys and default button hold,
// and the frame draws the default as the primary button.
TEST(DialogFrame, UnderAWindowController) {
  auto frame = std::make_unique<ui::DialogFrame>(nullptr, "Quit?", "Sharing stops.");
  ui::DialogFrame* dialog = frame.get();
  ui::WindowController controller("TestDialog", QSize(380, 160), std::move(frame));
  QPushButton* cancel = dialog->addButton("Cancel", QDialogButtonBox::RejectRole);
  QPushButton* quit = dialog->addButton("Quit", QDialogButtonBox::AcceptRole);
  controller.setDefaultButton(quit);
  EXPECT_EQ(dialog->defaultButton(), quit);
  EXPECT_EQ(ui::theme::buttonKind(quit), ui::theme::ButtonKind::Primary);
  EXPECT_EQ(dialog->minimumSize(), QSize(380, 160));
  int quits = 0;
  QObject::connect(quit, &QPushButton::clicked, [&] { ++quits; });
  controller.showWindow();
  QTest::keyClick(dialog, Qt::Key_Return);
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(dialog->isVisible()) << "the controller, not the frame, closes its window";
  QTest::keyClick(dialog, Qt::Key_Escape);
  EXPECT_FALSE(dialog->isVisible());
  (void)cancel;
}

TEST(DialogFrame, EmptyTitleAndMessageTakeNoRoom) {
  ui::DialogFrame dialog(nullptr, "");
  dialog.show();
  EXPECT_FALSE(dialog.titleLabel()->isVisible());
  EXPECT_FALSE(dialog.messageLabel()->isVisible());
  EXPECT_FALSE(dialog.buttonBox()->isVisible());
  dialog.setMessage("Now something");
  EXPECT_TRUE(dialog.messageLabel()->isVisible());
}

// The window's title (the desktop's title bar) is the title as filled in: set before a showing,
// while shown, or written into the title label before a showing; a window its owner named keeps
// that name.
TEST(DialogFrame, TheWindowIsNamedAfterTheTitleAsFilledIn) {
  ui::DialogFrame dialog(nullptr, "");
  dialog.setTitle("Enter the password of \"Room-7\"");
  EXPECT_EQ(dialog.windowTitle(), "Enter the password of \"Room-7\"");
  dialog.show();
  dialog.setTitle("Enter the password of \"Lecture Hall 2\"");
  EXPECT_EQ(dialog.windowTitle(), "Enter the password of \"Lecture Hall 2\"");
  dialog.hide();
  dialog.titleLabel()->setText("Rename \"Atrium\"");
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Rename \"Atrium\"");

  dialog.setWindowTitle("Korvia");
  dialog.setTitle("Another title");
  dialog.hide();
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Korvia");
  EXPECT_EQ(dialog.titleLabel()->text(), "Another title");
}

// Under a dark desktop palette the dialog keeps its light look: its texts read.
TEST(DialogFrame, KeepsItsLookUnderADarkDesktopPalette) {
  testsupport::ScopedAppPalette dark(testsupport::darkDesktopPalette());
  ui::DialogFrame dialog(nullptr, "Rename this computer", "The name receivers show.");
  dialog.addButton("OK", QDialogButtonBox::AcceptRole, true);
  dialog.addButton("Cancel", QDialogButtonBox::RejectRole);
  dialog.resize(420, 200);
  dialog.show();
  EXPECT_EQ(dialog.palette().color(QPalette::Window), ui::theme::color(Role::Surface));
  auto problems = testsupport::contrastProblems(&dialog);
  EXPECT_TRUE(problems.empty()) << problems.front();
}

// A page of a toast slot of `lines` lines with a card under it, shown at `size`.
struct ToastPage {
  ToastPage(int lines, QSize size) {
    auto* column = new QVBoxLayout(&page);
    toasts = new ui::ToastArea(&page, lines);
    card = new QLabel("card", &page);
    column->addWidget(toasts);
    column->addWidget(card);
    column->addStretch();
    page.resize(size);
    page.show();
    QApplication::processEvents();
  }
  QWidget page;
  ui::ToastArea* toasts = nullptr;
  QLabel* card = nullptr;
};

// The slot keeps a toast's room whether one shows or not: the card below it stands where it
// stood while toasts come, replace each other and go, and never lies under one.
TEST(ToastArea, KeepsItsRoomSoAToastMovesNothing) {
  ToastPage p(1, QSize(400, 300));
  auto* toasts = p.toasts;
  const QRect cardAt = p.card->geometry();
  EXPECT_GT(toasts->height(), 0) << "its room is kept while no toast shows";

  toasts->showToast("saved", "Saved", ui::ToastArea::Kind::Success, 0);
  p.page.layout()->activate();
  EXPECT_EQ(p.card->geometry(), cardAt);
  toasts->showToast("copied", "Copied", ui::ToastArea::Kind::Info, 0);
  p.page.layout()->activate();
  EXPECT_EQ(toasts->shownTexts(), QStringList({"Copied"})) << "one at a time: the newest";
  EXPECT_EQ(toasts->toastWidget("saved"), nullptr);
  toasts->showToast("copied", "Copied again", ui::ToastArea::Kind::Info, 0);
  p.page.layout()->activate();
  EXPECT_EQ(toasts->shownTexts(), QStringList({"Copied again"}));
  EXPECT_EQ(p.card->geometry(), cardAt);
  QWidget* row = toasts->toastWidget("copied");
  ASSERT_NE(row, nullptr);
  EXPECT_FALSE(QRect(row->mapTo(&p.page, QPoint(0, 0)), row->size()).intersects(cardAt));
  EXPECT_TRUE(testsupport::layoutProblems(&p.page).empty());
  EXPECT_TRUE(testsupport::contrastProblems(&p.page).empty())
      << testsupport::contrastProblems(&p.page).front();

  toasts->hideToast("saved");
  EXPECT_EQ(toasts->shownTexts(), QStringList({"Copied again"})) << "not the one shown";
  toasts->hideAll();
  p.page.layout()->activate();
  EXPECT_TRUE(toasts->shownTexts().isEmpty());
  EXPECT_EQ(p.card->geometry(), cardAt);
}

// A text longer than the slot's lines stays in them, cut with an ellipsis, the whole of it
// still the toast's text and tool tip; a slot of two lines fills both before it cuts.
TEST(ToastArea, ALongTextKeepsToTheSlotsLines) {
  const QString text = QString("Board Room of the Eastern Wing ").repeated(8).trimmed();
  for (int lines : {1, 2}) {
    SCOPED_TRACE(lines);
    ToastPage p(lines, QSize(300, 300));
    const int height = p.toasts->height();
    const QRect cardAt = p.card->geometry();
    p.toasts->showToast("long", text, ui::ToastArea::Kind::Error, 0);
    p.page.layout()->activate();
    EXPECT_EQ(p.toasts->height(), height);
    EXPECT_EQ(p.card->geometry(), cardAt);
    auto* label = p.toasts->toastWidget("long")->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), text);
    EXPECT_NE(label->toolTip().indexOf("Eastern Wing"), -1);
    EXPECT_GE(label->height(), lines * label->fontMetrics().lineSpacing());
    EXPECT_TRUE(testsupport::layoutProblems(&p.page).empty())
        << testsupport::layoutProblems(&p.page).front();
  }
}

TEST(ToastArea, AToastGoesAfterItsTime) {
  ui::ToastArea toasts;
  toasts.show();
  toasts.showToast("t", "Short", ui::ToastArea::Kind::Warning, 30);
  EXPECT_EQ(toasts.shownTexts().size(), 1);
  // Bounded wait on the condition: the toast's own timer runs on Qt's clock.
  EXPECT_TRUE(QTest::qWaitFor([&] { return toasts.shownTexts().isEmpty(); }, 5000));
}

TEST(BottomBar, IconAndLabelAgreeAndTrailingControlsStandBeforeTheGear) {
  QWidget page;
  auto* column = new QVBoxLayout(&page);
  column->setContentsMargins(0, 0, 0, 0);
  column->addStretch();
  auto* bar = new ui::BottomBar(&page);
  column->addWidget(bar);
  auto* files = new QPushButton("Files", bar);
  bar->addTrailing(files);
  page.resize(480, 200);
  page.show();
  QApplication::processEvents();

  bar->setNetwork(ui::BottomBar::Network::WiFi, "Office");
  EXPECT_TRUE(bar->networkIcon()->isVisible());
  EXPECT_EQ(bar->networkLabel()->text(), "Office");
  QImage wifi = bar->networkIcon()->pixmap().toImage();
  bar->setNetwork(ui::BottomBar::Network::Wired, "Ethernet");
  EXPECT_NE(bar->networkIcon()->pixmap().toImage(), wifi) << "the icon follows the network";
  bar->setNetwork(ui::BottomBar::Network::None, "");
  EXPECT_FALSE(bar->networkIcon()->isVisible());
  EXPECT_FALSE(bar->networkLabel()->isVisible());
  // Without a name the controls stay together at the right end, not spread over the bar.
  bar->layout()->activate();
  EXPECT_GT(files->geometry().left(), bar->width() / 2);
  EXPECT_LE(bar->gearButton()->geometry().left() - files->geometry().right(),
            ui::theme::kSpaceS + 1);

  bar->setNetwork(ui::BottomBar::Network::WiFi, "A very long network name that cannot fit here");
  page.resize(200, 200);
  page.layout()->activate();
  bar->layout()->activate();
  EXPECT_EQ(bar->height(), ui::BottomBar::kHeight);
  EXPECT_LT(files->geometry().right(), bar->gearButton()->geometry().left());
  EXPECT_LE(bar->gearButton()->geometry().right(), bar->width());
  auto problems = testsupport::layoutProblems(&page);
  EXPECT_TRUE(problems.empty()) << problems.front();
}

// Windows open inside the screen's available area at any scale, keep a size the user chose
// while it fits, and keep their minimum unless the screen is smaller.
TEST(WindowPlacement, ClampsCentresAndKeepsWhatTheUserChose) {
  struct Case {
    const char* name;
    QRect available;
    QSize preferred, minimum;
    std::optional<QRect> current;
    QSize frame;
    QRect want;
    QSize wantMinimum;
  };
  const Case cases[] = {
      {"fits: centred",
       QRect(0, 0, 1920, 1040),
       {960, 595},
       {960, 595},
       {},
       {},
       QRect(480, 222, 960, 595),
       {960, 595}},
      {"2x on 1080p: the title bar stays on screen",
       QRect(0, 0, 960, 520),
       {960, 595},
       {960, 595},
       {},
       {0, 30},
       QRect(0, 30, 960, 490),
       {960, 490}},
      {"panel on the left",
       QRect(64, 0, 1856, 1080),
       {800, 600},
       {},
       {},
       {},
       QRect(592, 240, 800, 600),
       {0, 0}},
      {"user's size kept",
       QRect(0, 0, 1920, 1080),
       {960, 595},
       {960, 595},
       QRect(100, 100, 1200, 800),
       {},
       QRect(100, 100, 1200, 800),
       {960, 595}},
      {"user's size no longer fits",
       QRect(0, 0, 1280, 720),
       {960, 595},
       {960, 595},
       QRect(100, 100, 1600, 900),
       {},
       QRect(0, 0, 1280, 720),
       {960, 595}},
      {"smaller than its minimum grows",
       QRect(0, 0, 1920, 1080),
       {400, 300},
       {500, 350},
       {},
       {},
       QRect(710, 365, 500, 350),
       {500, 350}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto placement = ui::placementFor(c.available, c.preferred, c.minimum, c.current, c.frame);
    EXPECT_EQ(placement.geometry, c.want);
    EXPECT_EQ(placement.minimum, c.wantMinimum);
  }
}

// The checks find what they are for, and name the widgets.
TEST(LayoutCheck, FindsOverlapsCutTextAndChildrenOutsideTheirParent) {
  QWidget root;
  root.resize(200, 100);
  auto* a = new QLabel("A", &root);
  a->setObjectName("first");
  a->setGeometry(0, 0, 60, 20);
  auto* b = new QLabel("B", &root);
  b->setObjectName("second");
  b->setGeometry(50, 10, 60, 20);
  auto* out = new QWidget(&root);
  out->setObjectName("stray");
  out->setGeometry(180, 90, 40, 40);
  auto* cut = new QLabel("A text far too long for its room", &root);
  cut->setObjectName("cut");
  cut->setGeometry(0, 60, 30, 20);
  root.show();
  auto problems = testsupport::layoutProblems(&root);
  std::string all = testsupport::widgetName(&root);
  for (auto& p : problems) all += "\n" + p;
  EXPECT_NE(all.find("overlap: QLabel#first"), std::string::npos) << all;
  EXPECT_NE(all.find("outside its parent: QWidget#stray"), std::string::npos) << all;
  EXPECT_NE(all.find("text cut: QLabel#cut"), std::string::npos) << all;

  // What says it floats, or shortens its text, is left alone.
  b->setProperty("korviaOverlay", true);
  out->setProperty("korviaOverlay", true);
  cut->setProperty("korviaElides", true);
  EXPECT_TRUE(testsupport::layoutProblems(&root).empty());
}

// A wrapped text whose last line holds one word is found; a BalancedLabel with the same text at
// the same width draws it in as many lines with two words or more on the last, and keeps its
// text. What leaves no word behind (a path broken at a slash, two words on two lines) is not
// judged.
TEST(LayoutCheck, FindsAWordAloneOnTheLastLineThatABalancedLabelAvoids) {
  QWidget root;
  root.resize(800, 600);
  auto* column = new QVBoxLayout(&root);
  const QFontMetrics metrics(root.font());
  // Just wide enough for the text up to `fits` (and a little), so the words after it wrap.
  auto upTo = [&](const QString& fits) { return metrics.horizontalAdvance(fits) + 4; };
  const struct {
    const char* what;
    QString text;
    int width;
    Qt::Alignment alignment;
    const char* alone;  // the word alone in a plain label, or none
  } cases[] = {
      {"a number and its unit", "Too many failed attempts. Please try again in 32 seconds.",
       upTo("Too many failed attempts. Please try again in 32"), Qt::AlignLeft, "seconds."},
      {"centred, in the second paragraph",
       "The password or PIN is wrong.\n3 attempts left before connecting is locked for one minute.",
       upTo("3 attempts left before connecting is locked for one"), Qt::AlignHCenter, "minute."},
      {"a path broken at a slash", "The logs were saved to /home/ana/Desktop/KorviaClientLog.zip",
       upTo("The logs were saved to /home/ana/Desktop/"), Qt::AlignLeft, nullptr},
      {"two words on two lines", "Receivers nearby", upTo("Receivers"), Qt::AlignLeft, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QLabel plain(c.text);
    ui::BalancedLabel balanced(c.text, nullptr);
    for (QLabel* label : {&plain, static_cast<QLabel*>(&balanced)}) {
      label->setWordWrap(true);
      label->setAlignment(c.alignment);
      label->setFixedWidth(c.width);
      column->addWidget(label);
    }
    root.show();
    column->activate();
    EXPECT_EQ(testsupport::layoutcheck::loneLastWord(&plain), c.alone ? c.alone : "");
    EXPECT_EQ(testsupport::layoutcheck::loneLastWord(&balanced), "");
    EXPECT_EQ(balanced.text(), c.text);
    EXPECT_EQ(balanced.heightForWidth(c.width), plain.heightForWidth(c.width)) << "no line more";
    EXPECT_EQ(balanced.measure() < c.width, c.alone != nullptr);
    root.hide();
  }
}

TEST(LayoutCheck, FindsTextThatDoesNotReadOnItsBackground) {
  QWidget root;
  root.setAutoFillBackground(true);
  QPalette white = root.palette();
  white.setColor(QPalette::Window, Qt::white);
  root.setPalette(white);
  auto* column = new QVBoxLayout(&root);
  auto* faint = new QLabel("white on white", &root);
  faint->setObjectName("faint");
  QPalette p = faint->palette();
  p.setColor(QPalette::WindowText, QColor(250, 250, 250));
  faint->setPalette(p);
  auto* link = new QLabel("<a href=\"https://example.com\">site</a>", &root);
  link->setObjectName("link");
  QPalette lp = link->palette();
  lp.setColor(QPalette::Link, QColor(240, 240, 255));
  link->setPalette(lp);
  auto* fine = new QLabel("dark on white", &root);
  ui::theme::styleLabel(fine, ui::theme::TextStyle::Body);
  column->addWidget(faint);
  column->addWidget(link);
  column->addWidget(fine);
  root.show();
  auto problems = testsupport::contrastProblems(&root);
  ASSERT_EQ(problems.size(), 2u) << testsupport::widgetName(&root);
  EXPECT_NE(problems[0].find("QLabel#faint"), std::string::npos) << problems[0];
  EXPECT_NE(problems[1].find("link"), std::string::npos) << problems[1];
}

}  // namespace
