/*
 * Drives the device-name dialog through its own widgets: a test shows it over a parent window,
 * edits the field, clicks Confirm or Cancel, then reads the stored name, the tip and whether the
 * window is still open. The tests share one set of helpers, which reach the dialog through
 * dialog() and the stored values through defaults. Whether a receiver is connected is answered by
 * a flag in the fixture, installed as the dialog's connection check for the length of each test.
 */
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTextLayout>
#include <filesystem>

#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"
#include "tests/shell/ShellFixture.h"

namespace {

using testsupport::ShellFixture;

class DeviceNameDialog : public ShellFixture {
 protected:
  // The check reads the flag at each call, so a test can connect a receiver halfway through.
  void SetUp() override {
    ShellFixture::SetUp();
    korvia::ModifyDeviceNameWindowController::setConnectionCheck(
        [this] { return receiverConnected; });
  }
  void TearDown() override {
    // The installed check captures this fixture, so it has to go before the fixture does.
    korvia::ModifyDeviceNameWindowController::setConnectionCheck(nullptr);
    ShellFixture::TearDown();
  }
  void show() {
    parent.setGeometry(100, 100, 960, 576);
    parent.show();
    dialog().showRelativeToWindow(&parent);
  }
  bool shown() { return ui::findWindow("ModifyDeviceNameWindowController") != nullptr; }
  // What a user's typing or pasting does: an edit of the field.
  void type(const QString& text) {
    // With everything selected, insert() replaces the old text, and inserting "" empties the
    // field. Unlike setText(), it counts as an edit in Qt's line edit.
    auto* field = dialog().modifyDeviceName_editBox();
    field->selectAll();
    field->insert(text);
  }
  // isHidden() asks only about the label's own state; isVisible() would also be false whenever the
  // dialog around it is closed.
  bool tipShown() { return !dialog().modifyDeviceName_InputEmptyTip()->isHidden(); }

  QWidget parent;
  bool receiverConnected = false;
};

TEST_F(DeviceNameDialog, FieldStartsWithTheStoredNameOrTheAccountName) {
  EXPECT_EQ(dialog().modifyDeviceName_editBox()->text().toStdString(),
            foundation::ProcessInfo::userName());
  EXPECT_EQ(ui::identifier(dialog().modifyDeviceName_editBox()), "modifyDeviceNameEdit");
  // Drops the dialog already filled with the account name, so the next dialog() starts from the
  // stored one.
  korvia::ModifyDeviceNameWindowController::resetShared();
  defaults->setString("KorviaMacClientName", "Lab");
  EXPECT_EQ(dialog().modifyDeviceName_editBox()->text().toStdString(), "Lab");
}

TEST_F(DeviceNameDialog, OpensWithTheNameSelectedAndTheExplanationAcrossTheDialog) {
  defaults->setString("KorviaMacClientName", "root");
  show();
  auto* field = dialog().modifyDeviceName_editBox();
  // Typing replaces the suggested name instead of adding to it.
  EXPECT_EQ(field->selectedText().toStdString(), "root");
  field->insert("Lab PC 7");
  EXPECT_EQ(field->text().toStdString(), "Lab PC 7");
  // Shown again later, the whole name is selected again.
  dialog().close();
  // Without this, a selection left over from before could pass for the one the second show() has
  // to make.
  field->deselect();
  show();
  EXPECT_EQ(field->selectedText().toStdString(), "Lab PC 7");

  // The explanation spans the dialog between its margins and fits its height.
  QWidget* window = dialog().window();
  QLabel* content = nullptr;
  // The label is recognised by its text, so the search depends on the same translation key the
  // dialog uses.
  for (auto* label : window->findChildren<QLabel*>())
    if (label->text() == ui::LQ("ModifyDeviceName_TipContent")) content = label;
  ASSERT_NE(content, nullptr);
  // 48 is the left and right margins together.
  EXPECT_EQ(content->width(), window->width() - 48);
  EXPECT_LE(content->heightForWidth(content->width()), content->height());
  // Laid out at that width, no line holds a lone word (the last one wrapped on its own).
  QTextLayout layout(content->text(), content->font());
  layout.beginLayout();
  std::vector<QString> lines;
  // createLine() returns an invalid line once the text is used up. Each line needs its width set
  // before its start and length mean anything.
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(content->width());
    // A wrapped line's range can include the space it broke at; untrimmed, a lone word would pass
    // the check for a space below.
    lines.push_back(content->text().mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  for (const auto& line : lines) EXPECT_TRUE(line.contains(' ')) << line.toStdString();
  auto dir = std::filesystem::path(KORVIA_TEST_OUTPUT_DIR);
  std::filesystem::create_directories(dir);
  window->grab().save(QString::fromStdString((dir / "device-name-dialog.png").string()));
}

TEST_F(DeviceNameDialog, LongTextIsCutToThirtyUtf16Units) {
  show();
  type(QString(40, QChar('a')));
  EXPECT_EQ(dialog().modifyDeviceName_editBox()->text(), QString(30, QChar('a')));
  // A character outside the basic plane is two units; one that would be split goes whole.
  QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
  // 29 + 2 + 1 = 32 units. A cut at 30 would fall inside the emoji's surrogate pair, so the text
  // ends at 29.
  type(QString(29, QChar('b')) + emoji + "c");
  EXPECT_EQ(dialog().modifyDeviceName_editBox()->text(), QString(29, QChar('b')));
  // 28 + 2 = 30, so the emoji just fits and only the "c" is dropped.
  type(QString(28, QChar('b')) + emoji + "c");
  EXPECT_EQ(dialog().modifyDeviceName_editBox()->text(), QString(28, QChar('b')) + emoji);
}

TEST_F(DeviceNameDialog, TypingPastTheLimitSaysSo) {
  show();
  type(QString(30, QChar('a')));
  EXPECT_FALSE(tipShown()) << "thirty fit";
  type(QString(31, QChar('a')));
  ASSERT_TRUE(tipShown());
  EXPECT_EQ(dialog().modifyDeviceName_InputEmptyTip()->text(), ui::LQ("ModifyDeviceName_TooLong"));
  type("Lab");
  EXPECT_FALSE(tipShown());
  // The empty-name tip still says what it says.
  type("");
  // Both messages use the same label, so the empty-name text has to replace the too-long one set
  // earlier.
  dialog().modifyDeviceName_confirmButton()->click();
  EXPECT_EQ(dialog().modifyDeviceName_InputEmptyTip()->text(), ui::LQ("InputEmptyTipContext"));
}

TEST_F(DeviceNameDialog, SavedNamesAreTrimmedAtBothEndsOnly) {
  // Spaces, tabs and newlines go at the ends, the double space inside stays, and non-ASCII letters
  // survive storing as UTF-8.
  const std::pair<const char*, const char*> cases[] = {
      {"  Alice  ", "Alice"},
      {"Meeting  Room", "Meeting  Room"},
      {"\tBob\n", "Bob"},
      {"Zoë's Mac", "Zoë's Mac"},
  };
  for (auto& [typed, stored] : cases) {
    // A successful Confirm closes the dialog, so each case opens it again.
    show();
    dialog().modifyDeviceName_editBox()->setText(QString::fromUtf8(typed));
    dialog().modifyDeviceName_confirmButton()->click();
    EXPECT_EQ(defaults->stringForKey("KorviaMacClientName"), std::string(stored)) << typed;
    EXPECT_FALSE(shown());
  }
}

TEST_F(DeviceNameDialog, AnEmptyNameShowsTheTipAndKeepsTheDialogOpen) {
  defaults->setString("KorviaMacClientName", "Old");
  show();
  // Three spaces trim to nothing, so this counts as an empty name and "Old" must stay stored.
  type("   ");
  dialog().modifyDeviceName_confirmButton()->click();
  EXPECT_TRUE(tipShown());
  EXPECT_TRUE(shown());
  EXPECT_EQ(defaults->stringForKey("KorviaMacClientName"), "Old");
  type("N");
  EXPECT_FALSE(tipShown());
  // Any window closing resets the tip too.
  dialog().modifyDeviceName_editBox()->setText("");
  dialog().modifyDeviceName_confirmButton()->click();
  EXPECT_TRUE(tipShown());
  // A window unrelated to the dialog, to show that the reset doesn't depend on which one closes.
  QWidget other;
  other.show();
  other.close();
  EXPECT_FALSE(tipShown());
}

TEST_F(DeviceNameDialog, ReturnReleasedInTheFieldSavesLikeConfirm) {
  show();
  dialog().modifyDeviceName_editBox()->setText(" Desk ");
  // Sent straight to the field, the events need no keyboard focus and are handled before
  // sendEvent() returns.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(dialog().modifyDeviceName_editBox(), &press);
  EXPECT_FALSE(defaults->hasKey("KorviaMacClientName"));  // on release, not on press
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(dialog().modifyDeviceName_editBox(), &release);
  EXPECT_EQ(defaults->stringForKey("KorviaMacClientName"), "Desk");
  EXPECT_FALSE(shown());
}

TEST_F(DeviceNameDialog, CancelStoresTheAccountNameOnlyOnTheFirstRunPrompt) {
  defaults->setString("KorviaClientFirstTimeInstall", "isFirstTimeInstall");
  show();
  // The first-run prompt is marked twice, by the stored flag and by this identifier on the Confirm
  // button. Cancel has to clear both, or the next Cancel could be taken for a first run.
  ui::setIdentifier(dialog().modifyDeviceName_confirmButton(), "firstNoDeviceName");
  dialog().modifyDeviceName_editBox()->setText("typed but cancelled");
  dialog().modifyDeviceName_cancelButton()->click();
  EXPECT_EQ(defaults->stringForKey("KorviaMacClientName"), foundation::ProcessInfo::userName());
  EXPECT_EQ(defaults->stringForKey("KorviaClientFirstTimeInstall"), "notFirstTimeInstall");
  EXPECT_EQ(ui::identifier(dialog().modifyDeviceName_confirmButton()), "");
  EXPECT_FALSE(shown());
  // Differs from the account name, so a second Cancel that still stored that name would show.
  defaults->setString("KorviaMacClientName", "Kept");
  show();
  dialog().modifyDeviceName_editBox()->setText("other");
  dialog().modifyDeviceName_cancelButton()->click();
  EXPECT_EQ(defaults->stringForKey("KorviaMacClientName"), "Kept");
}

TEST_F(DeviceNameDialog, ConfirmClearsTheFirstRunMarks) {
  defaults->setString("KorviaClientFirstTimeInstall", "isFirstTimeInstall");
  show();
  ui::setIdentifier(dialog().modifyDeviceName_confirmButton(), "firstNoDeviceName");
  dialog().modifyDeviceName_editBox()->setText("Name");
  dialog().modifyDeviceName_confirmButton()->click();
  EXPECT_EQ(defaults->stringForKey("KorviaClientFirstTimeInstall"), "notFirstTimeInstall");
  EXPECT_EQ(ui::identifier(dialog().modifyDeviceName_confirmButton()), "");
}

TEST_F(DeviceNameDialog, ANewNameIsSentOnlyWhileAReceiverIsConnected) {
  int posts = 0;
  // The count is read right after each click without running an event loop, so the notification
  // must arrive during the click itself.
  auto obs = foundation::NotificationCenter::defaultCenter().addObserver(
      "sendClientInformation", [&](const foundation::Notification&) { ++posts; });
  show();
  dialog().modifyDeviceName_editBox()->setText("One");
  dialog().modifyDeviceName_confirmButton()->click();
  EXPECT_EQ(posts, 0);
  receiverConnected = true;
  show();
  dialog().modifyDeviceName_editBox()->setText("Two");
  dialog().modifyDeviceName_confirmButton()->click();
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(defaults->stringForKey("KorviaMacClientName"), "Two");
}

TEST_F(DeviceNameDialog, FirstRunPromptEndToEnd) {
  ASSERT_TRUE(launch());
  QWidget* prompt = ui::findWindow("ModifyDeviceNameWindowController");
  ASSERT_NE(prompt, nullptr);
  // hasFocus() needs the window to be active, which a test display may not grant; focusWidget()
  // still names the widget that would get the keys.
  EXPECT_TRUE(dialog().modifyDeviceName_editBox()->hasFocus() ||
              prompt->focusWidget() == dialog().modifyDeviceName_editBox());
  ASSERT_TRUE(ui::clickButton(prompt, "modifyDeviceName_cancelButton"));
  EXPECT_EQ(defaults->stringForKey("KorviaMacClientName"), foundation::ProcessInfo::userName());
  EXPECT_EQ(ui::findWindow("ModifyDeviceNameWindowController"), nullptr);
}

}  // namespace
