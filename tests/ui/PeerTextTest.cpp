// A peer's text (a receiver's name, a file name it offers) on its way to a widget: one line of
// plain text whatever the peer put in it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <chrono>
#include <string>

#include "platform/ui/Label.h"
#include "platform/ui/PeerText.h"

namespace {

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

int characters(const QString& text) {
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
  int n = 0;
  while (graphemes.toNextBoundary() > 0) ++n;
  return n;
}

TEST(PeerText, HostileNamesBecomeOneLineOfPlainText) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"markup stays as characters", "<b>Room</b><font size=7 color=red>BIG</font>",
       "<b>Room</b><font size=7 color=red>BIG</font>"},
      {"line breaks", "Room\n4\r\nEast\rWing", "Room 4 East Wing"},
      {"tabs and C0 controls", "Room\t4\x01\x1b[31mred\x7f", "Room 4 [31mred"},
      {"C1 controls and separators",
       "A\xc2\x85"
       "B\xe2\x80\xa8"
       "C\xe2\x80\xa9"
       "D",
       "A B C D"},
      {"right-to-left override",
       "\xe2\x80\xae"
       "gnp.exe"
       "\xe2\x80\xac",
       "gnp.exe"},
      {"embeddings, isolates and marks",
       "\xe2\x80\xaa"
       "a\xe2\x80\xab"
       "b\xe2\x81\xa6"
       "c\xe2\x81\xa7"
       "d\xe2\x81\xa8"
       "e\xe2\x81\xa9"
       "\xe2\x80\x8e"
       "f\xe2\x80\x8f"
       "g\xd8\x9c",
       "abcdefg"},
      {"white space runs and ends", "  Board \t\t Room  ", "Board Room"},
      {"only white space", " \n\t ", ""},
      {"empty", "", ""},
      {"bytes that are not UTF-8", "\xff\xfeRoom\xc3", "\xef\xbf\xbd\xef\xbf\xbdRoom\xef\xbf\xbd"},
      {"a right-to-left script keeps its letters", "\xd8\xba\xd8\xb1\xd9\x81\xd8\xa9 4",
       "\xd8\xba\xd8\xb1\xd9\x81\xd8\xa9 4"},
      {"joined emoji stay joined", "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb Desk",
       "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb Desk"},
      {"an ordinary name", "Meeting Room 4", "Meeting Room 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ui::peerLineUtf8(c.in), c.out);
    EXPECT_EQ(ui::peerLine(QString::fromStdString(c.in)), QString::fromStdString(c.out));
  }
}

TEST(PeerText, LongTextIsCutAtACharactersEndWithAnEllipsis) {
  struct Case {
    const char* what;
    std::string piece;  // one character, repeated
    int times;
    int max;
  };
  const Case cases[] = {
      {"10,000 letters", "W", 10000, ui::kPeerLineLength},
      {"letters with a combining mark", "e\xcc\x81", 300, ui::kPeerLineLength},
      {"characters outside the BMP", "\xf0\x9f\x98\x80", 300, ui::kPeerLineLength},
      {"in a sentence", "W", 100, ui::kPeerLineInSentence},
      {"a letter under a flood of marks", "a" + repeated("\xcc\x81", 5000), 1, ui::kPeerLineLength},
      {"ten megabytes", "W", 10 * 1024 * 1024, ui::kPeerLineLength},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    QString out = ui::peerLine(repeated(c.piece, c.times), c.max);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_FALSE(out.isEmpty());
    EXPECT_EQ(out.back(), QChar(0x2026));
    EXPECT_LE(characters(out), c.max);
    EXPECT_TRUE(out.isValidUtf16());
    if (c.times > 1) {
      // Every character before the ellipsis is a whole one of what was sent.
      QString piece = QString::fromStdString(c.piece);
      EXPECT_EQ(out, piece.repeated(c.max - 1) + QChar(0x2026));
    }
  }
  // Exactly the limit is not cut.
  EXPECT_EQ(ui::peerLine(std::string(ui::kPeerLineLength, 'a')),
            QString(ui::kPeerLineLength, QLatin1Char('a')));
  EXPECT_EQ(ui::peerNameInSentence(std::string(100, 'a')),
            std::string(ui::kPeerLineInSentence - 1, 'a') + "\xe2\x80\xa6");
}

TEST(PeerText, LabelsAndToolTipsShowTheTextAsItStands) {
  const QString name = QStringLiteral("<b>Room</b> & <font color=red>BIG</font>");
  ui::ElidedLabel label;
  label.setWholeText(ui::peerLine(name));
  EXPECT_EQ(label.textFormat(), Qt::PlainText);
  EXPECT_EQ(label.text(), name);
  // The tool tip is read as markup by Qt; what it shows is the name, tags and all.
  QTextDocument shown;
  shown.setHtml(label.toolTip());
  EXPECT_TRUE(Qt::mightBeRichText(label.toolTip()));
  EXPECT_EQ(shown.toPlainText(), name);
  EXPECT_EQ(ui::plainToolTip({}), QString());
}

}  // namespace
