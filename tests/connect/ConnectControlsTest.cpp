// The small controls of the connect screens: formatters, the event-routing field and button,
// the code-drawn button and the list cells' geometry, checked as numbers without painting.
#include <gtest/gtest.h>

#include <QLayout>
#include <QLineEdit>
#include <QTest>

#include "connect/BriskoDeviceCardRowView.h"
#include "connect/DeviceCellViews.h"
#include "connect/PinOrIpFormatter.h"
#include "connect/QDCustomBtn.h"
#include "connect/TableRowView.h"
#include "shell/ButtonExpand.h"
#include "shell/TextCells.h"
#include "shell/TextFieldExpand.h"
#include "support/VirtualTime.h"

using namespace korvia;

namespace {

// One edit of a field: its text and selection start before, the proposed text and caret after, and
// whether the formatter lets it through.
struct FormatterCase {
  const char* name;
  bool pin;
  QString original;
  int selectionStart;
  QString proposed;
  int caret;
  bool accepted;
};

TEST(PinOrIpFormatterTest, InputRuleTable) {
  const QString addr = "192.168.100.200";
  std::vector<FormatterCase> cases = {
      {"15-character address", false, "192.168.100.20", 14, addr, 15, true},
      {"a 16th character", false, addr, 15, addr + "1", 16, false},
      {"paste with a trailing space", false, "", 0, "10.0.0.5 ", 9, false},
      {"paste without it", false, "", 0, "10.0.0.5", 8, true},
      {"lower-case letters", false, "AB", 2, "ABcd", 4, true},
      {"accented letter", false, "AB", 2, QString::fromUtf8("ABé"), 3, false},
      {"full-width digit", false, "1", 1, QString::fromUtf8("1１"), 2, false},
      {"Chinese character", false, "", 0, QString::fromUtf8("中"), 1, false},
      {"deletion", false, "10.0", 4, "10.", 3, true},
      {"emptied", false, "10.0", 0, "", 0, true},
      {"paste over a selection", false, "10.0.0.9", 7, "10.0.0.42", 9, true},
      {"full stop in the PIN field", true, "AB", 2, "AB.", 3, false},
      {"eight PIN characters", true, "ABCDEFG", 7, "ABCDEFGH", 8, true},
      {"a ninth PIN character", true, "ABCDEFGH", 8, "ABCDEFGHI", 9, false},
  };
  for (const auto& c : cases) {
    // PinFormatter brings its own limit of eight, so only the address formatter is given one.
    std::unique_ptr<PinOrIpFormatter> f;
    if (c.pin) {
      f = std::make_unique<PinFormatter>();
    } else {
      f = std::make_unique<PinOrIpFormatter>();
      f->setInputMaxLength(15);
    }
    EXPECT_EQ(f->isPartialStringValid(c.proposed, c.caret, c.original, c.selectionStart),
              c.accepted)
        << c.name;
  }
  // Upper case comes from this separate step, which is why "ABcd" is accepted as typed above.
  EXPECT_EQ(PinOrIpFormatter::objectValueForString("ab.cd"), "AB.CD");
}

TEST(PinOrIpFormatterTest, TypedAndPastedIntoARealField) {
  QLineEdit field;
  PinOrIpFormatter formatter;
  formatter.attachTo(&field);
  // Each key is an edit of its own, so refusing the space does not undo the characters before it.
  // The x stays in lower case in the field.
  QTest::keyClicks(&field, "10.0.0.5 x");  // the space is refused, the rest goes in
  EXPECT_EQ(field.text(), "10.0.0.5x");
  field.clear();
  field.insert("10.0.0.5 ");  // a paste with a space is refused whole
  EXPECT_EQ(field.text(), "");
  field.insert("192.168.100.200");
  // The field already holds 15 characters. No limit was set on this formatter, so its default is
  // what refuses the 16th.
  QTest::keyClick(&field, Qt::Key_1);
  EXPECT_EQ(field.text(), "192.168.100.200");
}

// Writes down the operations in call order. Only the show and PIN entries add the key number, so
// the other Enter entries say nothing about which number was passed.
struct RecordingFieldDelegate : TextFieldExpandOperator {
  std::vector<std::string> calls;
  void show_EnterKeyIsUpOperator(int k) override {
    calls.push_back("show_enter" + std::to_string(k));
  }
  void show_becomeFirstResponderOperator() override { calls.push_back("show_focus"); }
  void show_resignFirstResponderOperator() override { calls.push_back("show_resign"); }
  void show_TextFieldMouseDownOperator(QPointF) override { calls.push_back("show_click"); }
  void search_EnterKeyIsUpOperator(int) override { calls.push_back("search_enter"); }
  void search_becomeFirstResponderOperator() override { calls.push_back("search_focus"); }
  void search_TextFieldMouseDownOperator(QPointF) override { calls.push_back("search_click"); }
  void modifyDeviceName_EnterKeyIsUpOperator(int) override { calls.push_back("name_enter"); }
  void enterPin_EnterKeyIsUpOperator(int k) override {
    calls.push_back("pin_enter" + std::to_string(k));
  }
};

TEST(TextFieldExpandTest, EventsGoToTheOperationOfTheIdentifier) {
  // Holds the clock still, so the delayed clicks run only when the test advances time.
  testsupport::VirtualTime time;
  RecordingFieldDelegate d;
  TextFieldExpand field;
  field.setTextFieldExpandDelegate(&d);
  field.setObjectName("enterIpNameEdit");
  field.returnKeyUp();
  field.becameFirstResponder();  // the password field's focus calls nothing
  field.resignedFirstResponder();
  EXPECT_EQ(d.calls, std::vector<std::string>{"pin_enter36"});

  d.calls.clear();
  // The same field gets a new name, which shows that the name is looked up at each event and not
  // fixed when the delegate is set.
  field.setObjectName("showDeviceIpOrPinEdit");
  field.returnKeyUp();
  field.becameFirstResponder();
  field.resignedFirstResponder();
  // Each click reaches the delegate 0.1 s later, with its own timer.
  field.mouseDownAt({3, 4});
  field.mouseDownAt({5, 6});
  // Enter, focus and resign arrive at once; the two clicks are still waiting.
  EXPECT_EQ(d.calls.size(), 3u);
  time.advanceSeconds(0.099);
  EXPECT_EQ(d.calls.size(), 3u);
  // 0.099 + 0.001 reaches the 0.1 s delay. Both clicks then arrive, so the second neither replaced
  // nor merged with the first.
  time.advanceSeconds(0.001);
  EXPECT_EQ(d.calls, (std::vector<std::string>{"show_enter36", "show_focus", "show_resign",
                                               "show_click", "show_click"}));

  d.calls.clear();
  field.setObjectName("somethingElse");
  field.returnKeyUp();
  field.mouseDownAt({0, 0});
  // Well past the click delay, so a click for an unknown name would have shown up by now.
  time.advanceSeconds(1);
  EXPECT_TRUE(d.calls.empty());

  // A real Return key release in the field.
  field.setObjectName("searchDeviceIpOrPinEdit");
  QTest::keyClick(&field, Qt::Key_Return);
  EXPECT_EQ(d.calls, std::vector<std::string>{"search_enter"});
}

struct RecordingButtonDelegate : ButtonExpandOperator {
  std::vector<std::string> calls;
  void showView_buttonExpand_mouseDownOperator(QPointF) override { calls.push_back("show"); }
  void searchView_buttonExpand_mouseDownOperator(QPointF) override { calls.push_back("search"); }
  void connectView_buttonExpand_mouseDownOperator(QPointF) override { calls.push_back("connect"); }
  void castView_buttonExpand_mouseDownOperator(QPointF) override { calls.push_back("cast"); }
};

// A press is passed on only while the button is armed. A redraw or the pointer entering arms it
// and the pointer leaving disarms it; the object name then picks the delegate's operation, and an
// unknown name picks none.
TEST(ButtonExpandTest, RoutesByIdentifierAndCountsOnlyArmedPresses) {
  RecordingButtonDelegate d;
  ButtonExpand button;
  button.setButtonExpandDelegate(&d);
  bool clicked = false;
  QObject::connect(&button, &QPushButton::clicked, [&] { clicked = true; });
  button.setObjectName("connectViewSetButton");
  // Stands for the redraw: the pointer has not entered yet, but the press below must count.
  button.rearm();
  button.press({});  // first press after a redraw counts
  EXPECT_EQ(d.calls, std::vector<std::string>{"connect"});
  button.pointerLeft();
  button.press({});  // outside, no redraw: nothing
  EXPECT_EQ(d.calls.size(), 1u);
  button.pointerEntered();
  button.press({});
  EXPECT_EQ(d.calls.size(), 2u);
  button.setObjectName("unknownButton");
  button.press({});
  EXPECT_EQ(d.calls.size(), 2u);
  // A real press and release through Qt, where a plain QPushButton would emit clicked.
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_FALSE(clicked) << "the ordinary action never fires";
}

// A 16-high title in 40 starts at (40 - 16) / 2 = 12. A title taller than the cell, or of unknown
// height, gets the full bounds, so the offset never turns negative here.
TEST(TextCellsTest, VerticalCentringAndInsets) {
  QRectF bounds(0, 0, 200, 40);
  EXPECT_EQ(VerticalTextFieldCell::titleRectForBounds(bounds, 16.0), QRectF(0, 12, 200, 16));
  EXPECT_EQ(VerticalTextFieldCell::titleRectForBounds(bounds, 50.0), bounds);
  EXPECT_EQ(VerticalTextFieldCell::titleRectForBounds(bounds, std::nullopt), bounds);
  VerticalTextFieldCell cell;
  // The request to stop wrapping is ignored: the cell still reports that it wraps.
  cell.setWraps(false);
  EXPECT_TRUE(cell.wraps());
  // With 12 and -3 the result is 12 + 2 × 3 = 18 high and starts at (30 - 18) / 2 = 6.
  EXPECT_EQ(CustomTextFieldCell::adjustedFrameToVerticallyCenterText(QRectF(0, 0, 100, 30), 12, -3),
            QRectF(0, 6, 100, 18));
}

TEST(QDCustomBtnTest, LookShapeTitleAndPressRules) {
  QWidget parent;
  // The parent deletes the button when the test ends.
  auto* b = new QDCustomBtn(&parent);
  b->resize(100, 40);
  auto look = b->currentLook();
  EXPECT_EQ(look.title, QString::fromUtf8("按钮"));
  EXPECT_EQ(look.font.pixelSize(), 17);
  EXPECT_EQ(look.titleColor, QColor(Qt::black));
  EXPECT_EQ(look.backgroundColor.alpha(), 0);

  // Pressed look takes the selected values where set.
  b->setDefaultTitle("Go");
  b->setSelectedTitleColor(Qt::red);
  b->pressAt({10, 10});
  // No selected title was set, so the pressed look falls back to the default title while taking
  // the selected colour.
  EXPECT_EQ(b->currentLook().title, "Go");
  EXPECT_EQ(b->currentLook().titleColor, QColor(Qt::red));

  // Release outside restores the normal look and calls nothing.
  int actions = 0;
  b->setAction([&](QDCustomBtn&) { ++actions; });
  // The button is 100 wide, so x = 200 lies outside. The action was set after the press, so it is
  // the release position alone that keeps it from running.
  b->releaseAt({200, 10});
  EXPECT_FALSE(b->isMouseDown());
  EXPECT_EQ(actions, 0);
  b->pressAt({10, 10});
  b->releaseAt({20, 20});
  EXPECT_EQ(actions, 1);
  b->pressAt({-5, 10});  // a press outside does not press
  EXPECT_FALSE(b->isMouseDown());

  // Compared with a count taken here, because the setters above may have asked for redraws too.
  // Setting the same title again costs none, a new one costs exactly one.
  int redraws = b->redrawRequests();
  b->setDefaultTitle("Go");
  EXPECT_EQ(b->redrawRequests(), redraws);
  b->setDefaultTitle("Went");
  EXPECT_EQ(b->redrawRequests(), redraws + 1);

  // Corner mask 3: only the two top corners are rounded; 0 ignores the radius.
  QRectF r(0, 0, 100, 40);
  // With radius 8 the arc is centred on (8, 8). The point (0.5, 0.5) is about 10.6 away from it
  // and so outside the shape, while the same point at a square corner is inside.
  auto top = QDCustomBtn::shapePath(r, 3, 8);
  EXPECT_FALSE(top.contains(QPointF(0.5, 0.5)));
  EXPECT_FALSE(top.contains(QPointF(99.5, 0.5)));
  EXPECT_TRUE(top.contains(QPointF(0.5, 39.5)));
  EXPECT_TRUE(top.contains(QPointF(99.5, 39.5)));
  EXPECT_TRUE(QDCustomBtn::shapePath(r, 0, 8).contains(QPointF(0.5, 0.5)));

  // The last argument moves the title sideways: 0 puts it at the left, 1 in the middle at (100 -
  // 30) / 2 = 35, and 7 at the right at 100 - 30 = 70. The height is centred in all three, (40 -
  // 10) / 2 = 15.
  EXPECT_EQ(QDCustomBtn::titleRect({100, 40}, {30, 10}, 0), QRectF(0, 15, 30, 10));
  EXPECT_EQ(QDCustomBtn::titleRect({100, 40}, {30, 10}, 1), QRectF(35, 15, 30, 10));
  EXPECT_EQ(QDCustomBtn::titleRect({100, 40}, {30, 10}, 7), QRectF(70, 15, 30, 10));
}

TEST(ListWidgetsTest, CellAndRowGeometry) {
  // The cells on a 60-point row (a 50-point card and its gap): the icon centred on the card at
  // the left, the name over the address 10 after it, the button 32 from the right end.
  QWidget row;
  row.resize(400, 60);
  auto* info = new DeviceInformationCellView(&row);
  info->deviceName()->setText("Board Room");
  info->deviceIp()->setText("10.0.0.31");
  auto* connect = new ConnectCellView(&row);
  connect->connectButton()->setText("Connect");
  info->setGeometry(0, 0, 300, 60);
  connect->setGeometry(291, 0, 109, 60);
  // The widgets are never shown, so their layouts must be activated by hand before the geometry
  // can be read.
  for (QWidget* w : {static_cast<QWidget*>(info), static_cast<QWidget*>(connect)})
    w->layout()->activate();
  // The icon is centred on the 50-point card, (50 - 40) / 2 = 5, not on the 60-point row. The
  // texts then start at 1 + 40 + 10 = 51.
  EXPECT_EQ(info->briskoDeviceIconView()->geometry(), QRect(1, 5, 40, 40));
  QRect name = info->deviceName()->geometry(), address = info->deviceIp()->geometry();
  EXPECT_EQ(name.left(), 51);
  EXPECT_EQ(address.left(), 51);
  // QRect::right() is left + width - 1, hence the extra 1 after the margin of 12.
  EXPECT_EQ(name.right(), 300 - 12 - 1);
  EXPECT_LT(name.bottom(), address.top());
  // 25 is the middle of the card; the tolerance of 2 leaves room for font metrics.
  EXPECT_NEAR((name.top() + address.bottom()) / 2.0, 25, 2) << "the texts centred on the card";
  // isHidden tests the tag's own flag; isVisible would be false for any child of a window not
  // shown.
  EXPECT_TRUE(info->deviceConnectionTag()->isHidden());
  EXPECT_EQ(connect->connectButton()->geometry(), QRect(109 - 32 - 77, 10, 77, 30));

  auto lines = TableRowView::separatorRects(400, 50, 0, 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], QRectF(0, 0, 400, 1.5));
  EXPECT_EQ(lines[1], QRectF(0, 48.5, 400, 1.5));

  auto plain = BriskoDeviceCardRowView::cardLook({500, 70}, false);
  EXPECT_EQ(plain.card, QRectF(0, 0, 500, 60));
  EXPECT_FALSE(plain.shadow);
  EXPECT_EQ(plain.lineWidth, 1.0);
  // The 1.5 outline is centred on the card's edge, so the card shrinks by half of it, 0.75, on
  // each side: 500 - 1.5 = 498.5 and 60 - 1.5 = 58.5. The stroke then stays within the plain
  // card's rectangle.
  auto lifted = BriskoDeviceCardRowView::cardLook({500, 70}, true);
  EXPECT_EQ(lifted.card, QRectF(0.75, 0.75, 498.5, 58.5));
  EXPECT_TRUE(lifted.shadow);
  EXPECT_EQ(lifted.lineWidth, 1.5);
}

struct HoverRecorder : BriskoDeviceCardRowViewHoverDelegate {
  std::vector<std::pair<int64_t, bool>> calls;
  void deviceCardRowViewDidUpdateHoverForRow(BriskoDeviceCardRowView&, int64_t row,
                                             bool hovered) override {
    calls.emplace_back(row, hovered);
  }
};

// Hover is reported to the delegate together with the row number, so a row without a number stays
// silent. Leaving clears both the hover and the selection, and the delegate hears of exactly one
// entry and one exit for row 2.
TEST(ListWidgetsTest, LeavingASelectedCardDeselectsIt) {
  HoverRecorder rec;
  BriskoDeviceCardRowView row;
  row.setBriskoHoverDelegate(&rec);
  row.notifyHoverState(true);  // not in a table yet: nothing
  EXPECT_TRUE(rec.calls.empty());
  row.setRow(2);
  row.setSelected(true);
  row.notifyHoverState(true);
  EXPECT_TRUE(row.briskoHovered());
  row.notifyHoverState(false);
  EXPECT_FALSE(row.isSelected());
  EXPECT_FALSE(row.briskoHovered());
  EXPECT_EQ(rec.calls, (std::vector<std::pair<int64_t, bool>>{{2, true}, {2, false}}));
}

}  // namespace
