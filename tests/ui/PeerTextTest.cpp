// A peer's text (a receiver's name, a file name it offers) on its way to a widget: one line of
// plain text whatever the peer put in it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/ui/Label.h"
#include "platform/ui/PeerText.h"

namespace {

// `head`, then `piece` repeated up to `bytes` (the first bytes of a longer text).
std::string repeated(const std::string& head, const std::string& piece, size_t bytes) {
  std::string out = head;
  while (out.size() + piece.size() <= bytes) out += piece;
  return out;
}

// What of a peer's text is read must not grow with the text: the most that is looked at.
constexpr size_t kReadable = 64 * 1024;

// `size` bytes of which only the first ones, `start`, can be read (and, up to the next page,
// what follows them): a read past them faults, ending the test program with SIGSEGV.
class FencedText {
 public:
  FencedText(std::string_view start, size_t size) : size_(size) {
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    auto pages = [page](size_t n) { return (n + page - 1) / page * page; };
    mapped_ = pages(std::max(size, start.size())) + page;  // at least one page that faults
    void* at =
        ::mmap(nullptr, mapped_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED) throw std::runtime_error("mmap");
    base_ = static_cast<char*>(at);
    if (!start.empty() && ::mprotect(base_, pages(start.size()), PROT_READ | PROT_WRITE) != 0)
      throw std::runtime_error("mprotect");
    std::memcpy(base_, start.data(), start.size());
  }
  ~FencedText() { ::munmap(base_, mapped_); }
  FencedText(const FencedText&) = delete;
  FencedText& operator=(const FencedText&) = delete;
  const char* data() const { return base_; }
  std::string_view view() const { return {base_, size_}; }

 private:
  char* base_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;
};

// While alive, a fault first says what it means here, then ends the program as it would have.
class FaultMeansReadTooFar {
 public:
  FaultMeansReadTooFar() {
    struct sigaction action {};
    action.sa_handler = [](int) {
      static const char kWhy[] = "\nPeerText: read past the part of the text that may be read\n";
      [[maybe_unused]] ssize_t n = ::write(2, kWhy, sizeof kWhy - 1);
    };
    action.sa_flags = SA_RESETHAND;  // the fault then repeats, with the default action
    ::sigaction(SIGSEGV, &action, &previous_);
  }
  ~FaultMeansReadTooFar() { ::sigaction(SIGSEGV, &previous_, nullptr); }
  FaultMeansReadTooFar(const FaultMeansReadTooFar&) = delete;
  FaultMeansReadTooFar& operator=(const FaultMeansReadTooFar&) = delete;

 private:
  struct sigaction previous_ {};
};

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
    std::string head;   // once, then
    std::string piece;  // one character (or mark), repeated
    size_t times;
    int max;
  };
  const Case cases[] = {
      {"10,000 letters", "", "W", 10000, ui::kPeerLineLength},
      {"letters with a combining mark", "", "e\xcc\x81", 300, ui::kPeerLineLength},
      {"characters outside the BMP", "", "\xf0\x9f\x98\x80", 300, ui::kPeerLineLength},
      {"in a sentence", "", "W", 100, ui::kPeerLineInSentence},
      {"a letter under ten megabytes of marks", "a", "\xcc\x81", 5 * 1024 * 1024,
       ui::kPeerLineLength},
      {"ten megabytes", "", "W", 10 * 1024 * 1024, ui::kPeerLineLength},
  };
  FaultMeansReadTooFar fenced;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the text's first 64 KiB can be read, in either form: a function that looked at all
    // of a 10 MB name would fault here.
    const size_t bytes = c.head.size() + c.piece.size() * c.times;
    const std::string start = repeated(c.head, c.piece, std::min(bytes, kReadable));
    const FencedText utf8(start, bytes);
    const size_t units = size_t(QString::fromStdString(c.head).size()) +
                         size_t(QString::fromStdString(c.piece).size()) * c.times;
    const QString start16 = QString::fromStdString(start);
    const FencedText utf16(std::string_view(reinterpret_cast<const char*>(start16.utf16()),
                                            std::min(size_t(start16.size()) * 2, kReadable)),
                           units * 2);

    QString out = ui::peerLine(utf8.view(), c.max);
    EXPECT_EQ(ui::peerLine(QString::fromRawData(reinterpret_cast<const QChar*>(utf16.data()),
                                                qsizetype(units)),
                           c.max),
              out);
    ASSERT_FALSE(out.isEmpty());
    EXPECT_EQ(out.back(), QChar(0x2026));
    EXPECT_LE(characters(out), c.max);
    EXPECT_TRUE(out.isValidUtf16());
    if (c.head.empty()) {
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
