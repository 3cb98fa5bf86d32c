#include "platform/ui/PeerText.h"

#include <QTextBoundaryFinder>
#include <algorithm>

namespace ui {

namespace {

// Code units looked at before the rest is taken as "longer than shown": room for every
// character of the longest line shown to carry a few combining marks.
constexpr qsizetype kScanUnitsPerChar = 8;

bool changesDirection(char32_t c) {
  return c == 0x061C                       // Arabic letter mark
         || c == 0x200E || c == 0x200F     // left-to-right and right-to-left marks
         || (c >= 0x202A && c <= 0x202E)   // embeddings, overrides and their end
         || (c >= 0x2066 && c <= 0x2069);  // isolates and their end
}

bool breaksOrControls(char32_t c) {
  switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph: return true;
    default: return QChar::isSpace(c);
  }
}

// `cut`: the text given is already a part of a longer one.
QString oneLine(QStringView text, bool cut, int maxChars) {
  if (maxChars < 1) return {};
  const qsizetype scanLimit = qsizetype(maxChars) * kScanUnitsPerChar;
  QString out;
  out.reserve(std::min(text.size(), scanLimit) + 1);
  bool space = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (out.size() >= scanLimit) {
      cut = true;
      break;
    }
    char32_t c = text[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text[i], text[i + 1]);
      ++i;
    } else if (QChar::isSurrogate(c)) {
      c = QChar::ReplacementCharacter;
    }
    if (changesDirection(c)) continue;
    if (breaksOrControls(c)) {
      space = !out.isEmpty();
      continue;
    }
    if (space) out += QLatin1Char(' ');
    space = false;
    out += QStringView(QChar::fromUcs4(c));
  }

  // Count what a reader counts as characters (a letter with its marks is one).
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, out);
  qsizetype keepEnd = 0;  // the end of the first maxChars - 1 characters
  int count = 0;
  for (qsizetype at = graphemes.toNextBoundary(); at > 0; at = graphemes.toNextBoundary()) {
    ++count;
    if (count == maxChars - 1) keepEnd = at;
    if (count > maxChars) break;
  }
  if (count <= maxChars && !cut) return out;
  if (count < maxChars - 1) keepEnd = out.size();
  out.truncate(keepEnd);
  while (!out.isEmpty() && out.back() == QLatin1Char(' ')) out.chop(1);
  out += QChar(0x2026);
  return out;
}

}  // namespace

QString peerLine(const QString& text, int maxChars) { return oneLine(text, false, maxChars); }

QString peerLine(std::string_view utf8, int maxChars) {
  // Bytes past what the scan could reach are not decoded at all (at most four bytes make one
  // code point, which is at least one code unit).
  const size_t limit = size_t(std::max(maxChars, 0)) * kScanUnitsPerChar * 4;
  const bool cut = utf8.size() > limit;
  const std::string_view part = cut ? utf8.substr(0, limit) : utf8;
  return oneLine(QString::fromUtf8(part.data(), qsizetype(part.size())), cut, maxChars);
}

std::string peerLineUtf8(std::string_view utf8, int maxChars) {
  return peerLine(utf8, maxChars).toStdString();
}

std::string peerNameInSentence(std::string_view utf8) {
  return peerLineUtf8(utf8, kPeerLineInSentence);
}

QString plainToolTip(const QString& text) {
  if (text.isEmpty()) return {};
  return QStringLiteral("<p>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

}  // namespace ui
